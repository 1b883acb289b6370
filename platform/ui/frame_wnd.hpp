#pragma once

#include "platform/ui/wnd.hpp"

#include <string>
#include <vector>

namespace platform::ui {

class CDocument;
class CDocTemplate;
class CView;
class CFrameWnd;

// The ids a frame gives its panes.
inline constexpr UINT AFX_IDW_PANE_FIRST = 0xE900;
inline constexpr UINT AFX_IDW_TOOLBAR = 0xE800;
inline constexpr DWORD CBRS_TOP = 0x2000;
inline constexpr DWORD FWS_ADDTOTITLE = 0x00008000;

// What a frame needs to make its view when it is created from a document template.
struct CCreateContext {
    const CRuntimeClass* m_pNewViewClass = nullptr;
    CDocument* m_pCurrentDoc = nullptr;
    CDocTemplate* m_pNewDocTemplate = nullptr;
};

// A bar docked at the top of its frame. At idle time it asks the frame for the state of its
// items (update-command-UI).
class CControlBar : public CWnd {
public:
    virtual Size CalcFixedLayout(BOOL stretch, BOOL horizontal) = 0;
    virtual void OnUpdateCmdUI(CFrameWnd* target, BOOL disable_if_no_handler) = 0;
    void SetBorders(int left, int top, int right, int bottom) { borders_ = Rect{left, top, right, bottom}; }

protected:
    DECLARE_MESSAGE_MAP()
    LResult OnIdleUpdateCmdUI(WParam disable_if_no_handler, LParam);
    void PostNcDestroy() override;

    Rect borders_;

private:
    CFrameWnd* frame_ = nullptr;
    friend class CFrameWnd;
};

struct ToolBarButton {
    UINT id = 0;  // 0 for a separator
    std::wstring text;
    bool enabled = true;
    bool checked = false;
};

// The toolbar: a row of command buttons. Their enabled and checked states come from the
// update-command-UI pass; a click sends the command to the frame.
class CMFCToolBar : public CControlBar {
public:
    BOOL CreateEx(CWnd* parent, DWORD style, UINT id = AFX_IDW_TOOLBAR);
    void SetButtons(std::vector<ToolBarButton> buttons);
    const std::vector<ToolBarButton>& Buttons() const { return buttons_; }
    void SetSizes(Size button) { button_size_ = button; }
    // Sends the button's command to the frame, as a click does; nothing when it is disabled.
    BOOL ClickButton(std::size_t index);

    Size CalcFixedLayout(BOOL stretch, BOOL horizontal) override;
    void OnUpdateCmdUI(CFrameWnd* target, BOOL disable_if_no_handler) override;

private:
    std::vector<ToolBarButton> buttons_;
    Size button_size_{23, 22};
};

// A top-level frame around one view, with bars docked at the top. It routes commands to the
// active view (and through it to the document) first, then to itself, then to the application.
// It deletes itself after its window is gone.
class CFrameWnd : public CWnd {
public:
    CFrameWnd();
    ~CFrameWnd() override;

    virtual BOOL PreCreateWindow(CreateStruct& cs);
    virtual BOOL LoadFrame(UINT resource_id, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE,
                           CWnd* parent = nullptr, CCreateContext* context = nullptr);
    virtual BOOL OnCreateClient(CreateStruct* cs, CCreateContext* context);
    CView* CreateView(CCreateContext* context, UINT id = AFX_IDW_PANE_FIRST);
    virtual void RecalcLayout();
    void InitialUpdateFrame(CDocument* document, BOOL make_visible);
    CView* GetActiveView() const { return active_view_; }
    void SetActiveView(CView* view) { active_view_ = view; }
    void AddControlBar(CControlBar* bar);
    void RemoveControlBar(CControlBar* bar);

    BOOL OnCmdMsg(UINT id, int code, void* extra, CmdHandlerInfo* info) override;
    int OnCreate(CreateStruct* cs);
    void OnSize(UINT type, int cx, int cy);

protected:
    DECLARE_MESSAGE_MAP()
    LResult OnIdleUpdateCmdUI(WParam, LParam);
    void PostNcDestroy() override;

    UINT m_nIDHelp = 0;
    CView* active_view_ = nullptr;
    std::vector<CControlBar*> bars_;
    CCreateContext* create_context_ = nullptr;
};

// The extended frame; its docking manager and menu bar are added when the program first uses them.
class CFrameWndEx : public CFrameWnd {};

}  // namespace platform::ui
