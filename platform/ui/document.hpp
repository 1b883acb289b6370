#pragma once

#include <optional>

#include "platform/ui/dialog_manager.hpp"
#include "platform/ui/frame_wnd.hpp"
#include "platform/ui/wnd.hpp"

#include <vector>

namespace platform::ui {

class CView;

// The data behind the views of a document template. It goes when its last view goes.
class CDocument : public CCmdTarget {
public:
    ~CDocument() override;

    virtual BOOL OnNewDocument() { return 1; }
    void AddView(CView* view);
    void RemoveView(CView* view);
    const std::vector<CView*>& Views() const { return views_; }
    void UpdateAllViews(CView* sender, LParam hint = 0);
    CDocTemplate* GetDocTemplate() const { return template_; }

private:
    std::vector<CView*> views_;
    CDocTemplate* template_ = nullptr;
    friend class CDocTemplate;
    friend class CSingleDocTemplate;
};

// A child window of a frame that shows a document. Commands it does not handle go to its
// document. It deletes itself after its window is gone.
class CView : public CWnd {
public:
    ~CView() override;

    CDocument* GetDocument() const { return document_; }
    virtual BOOL CreateView(CWnd* parent, UINT id, CCreateContext* context);
    virtual void OnInitialUpdate();
    virtual void OnUpdate(CView* sender, LParam hint);

    BOOL OnCmdMsg(UINT id, int code, void* extra, CmdHandlerInfo* info) override;

protected:
    DECLARE_MESSAGE_MAP()
    LResult HandleInitialUpdate(WParam, LParam);
    void PostNcDestroy() override;

    CDocument* document_ = nullptr;
    friend class CDocument;
};

// A view made of a dialog template's controls, with data exchange and the dialog keys.
class CFormView : public CView {
public:
    explicit CFormView(const DialogTemplate* form_template) : m_lpFormTemplate(form_template) {}
    // The dialog resource `id` of the current resource module as the form.
    explicit CFormView(UINT id);

    BOOL CreateView(CWnd* parent, UINT id, CCreateContext* context) override;
    void OnInitialUpdate() override;
    BOOL PreTranslateMessage(Msg* msg) override;

protected:
    const DialogTemplate* m_lpFormTemplate;
    std::optional<DialogTemplate> loaded_template_;
};

// Makes documents with their frame and view from three classes and a resource id.
class CDocTemplate : public CCmdTarget {
public:
    CDocTemplate(UINT resource_id, const CRuntimeClass* document_class, const CRuntimeClass* frame_class,
                 const CRuntimeClass* view_class);
    ~CDocTemplate() override;

    virtual CDocument* OpenDocumentFile(const wchar_t* path, BOOL make_visible = 1) = 0;
    CDocument* CreateNewDocument();
    CFrameWnd* CreateNewFrame(CDocument* document);
    virtual void RemoveDocument(CDocument* document) = 0;
    UINT ResourceId() const { return resource_id_; }

protected:
    UINT resource_id_;
    const CRuntimeClass* document_class_;
    const CRuntimeClass* frame_class_;
    const CRuntimeClass* view_class_;
};

// One document at a time; opening a new one reuses the document and its frame.
class CSingleDocTemplate : public CDocTemplate {
public:
    using CDocTemplate::CDocTemplate;
    ~CSingleDocTemplate() override;

    CDocument* OpenDocumentFile(const wchar_t* path, BOOL make_visible = 1) override;
    void RemoveDocument(CDocument* document) override;
    CDocument* Document() const { return document_; }

private:
    CDocument* document_ = nullptr;
};

}  // namespace platform::ui
