#include "platform/ui/document.hpp"

#include "platform/ui/resource_module.hpp"
#include "platform/ui/win_app.hpp"

#include <algorithm>

namespace platform::ui {

// ---- Document -----------------------------------------------------------------------------

CDocument::~CDocument() {
    for (CView* view : views_) view->document_ = nullptr;
    if (template_) template_->RemoveDocument(this);
}

void CDocument::AddView(CView* view) {
    views_.push_back(view);
    view->document_ = this;
}

void CDocument::RemoveView(CView* view) {
    std::erase(views_, view);
    view->document_ = nullptr;
    if (views_.empty()) delete this;
}

void CDocument::UpdateAllViews(CView* sender, LParam hint) {
    for (CView* view : views_) {
        if (view != sender) view->OnUpdate(sender, hint);
    }
}

// ---- View ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CView, CWnd)
    ON_MESSAGE(WM_INITIALUPDATE, &CView::HandleInitialUpdate)
END_MESSAGE_MAP()

CView::~CView() {
    if (document_) document_->RemoveView(this);
}

BOOL CView::CreateView(CWnd* parent, UINT id, CCreateContext* context) {
    if (!CreateEx(WS_EX_CLIENTEDGE, AfxFrameOrViewClass(), L"", WS_CHILD | WS_VISIBLE, Rect{}, parent, id)) return 0;
    if (context && context->m_pCurrentDoc) context->m_pCurrentDoc->AddView(this);
    return 1;
}

LResult CView::HandleInitialUpdate(WParam, LParam) {
    OnInitialUpdate();
    return 0;
}

void CView::OnInitialUpdate() { OnUpdate(nullptr, 0); }

void CView::OnUpdate(CView*, LParam) {}

BOOL CView::OnCmdMsg(UINT id, int code, void* extra, CmdHandlerInfo* info) {
    if (CWnd::OnCmdMsg(id, code, extra, info)) return 1;
    return document_ && document_->OnCmdMsg(id, code, extra, info);
}

void CView::PostNcDestroy() { delete this; }

// ---- Form view ----------------------------------------------------------------------------

BOOL CFormView::CreateView(CWnd* parent, UINT id, CCreateContext* context) {
    if (!m_lpFormTemplate || !CView::CreateView(parent, id, context)) return 0;
    return createDialogControls(m_hWnd, *m_lpFormTemplate, GetDpiForWindow()) ? 1 : 0;
}

void CFormView::OnInitialUpdate() {
    UpdateData(0);
    CView::OnInitialUpdate();
}

BOOL CFormView::PreTranslateMessage(Msg* msg) {
    // Only the dialog manager's own keys stop here; the others go on up to the frame, whose menu
    // bar must see Alt and F10 (and any key pressed with Alt) before they are dispatched.
    if (msg->message != WM_KEYDOWN) return 0;
    if (msg->wParam != VK_RETURN && msg->wParam != VK_ESCAPE && msg->wParam != VK_TAB) return 0;
    return isDialogMessage(m_hWnd, *msg) ? 1 : 0;
}

// ---- Templates ----------------------------------------------------------------------------

CDocTemplate::CDocTemplate(UINT resource_id, const CRuntimeClass* document_class, const CRuntimeClass* frame_class,
                           const CRuntimeClass* view_class)
    : resource_id_(resource_id), document_class_(document_class), frame_class_(frame_class), view_class_(view_class) {}

CDocTemplate::~CDocTemplate() = default;

CDocument* CDocTemplate::CreateNewDocument() {
    CObject* object = document_class_ ? document_class_->CreateObject() : nullptr;
    auto* document = dynamic_cast<CDocument*>(object);
    if (!document) {
        delete object;
        return nullptr;
    }
    document->template_ = this;
    return document;
}

CFrameWnd* CDocTemplate::CreateNewFrame(CDocument* document) {
    CObject* object = frame_class_ ? frame_class_->CreateObject() : nullptr;
    auto* frame = dynamic_cast<CFrameWnd*>(object);
    if (!frame) {
        delete object;
        return nullptr;
    }
    CCreateContext context;
    context.m_pNewViewClass = view_class_;
    context.m_pCurrentDoc = document;
    context.m_pNewDocTemplate = this;
    // A frame that is not made has deleted itself.
    if (!frame->LoadFrame(resource_id_, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &context)) return nullptr;
    return frame;
}

CSingleDocTemplate::~CSingleDocTemplate() {
    if (document_) document_->template_ = nullptr;
}

CDocument* CSingleDocTemplate::OpenDocumentFile(const wchar_t*, BOOL make_visible) {
    if (document_) {
        // The one document is reused: it starts afresh, its frame stays.
        return document_->OnNewDocument() ? document_ : nullptr;
    }
    CDocument* document = CreateNewDocument();
    if (!document) return nullptr;
    document_ = document;
    CFrameWnd* frame = CreateNewFrame(document);
    if (!frame) {
        if (document_ == document) {
            document_ = nullptr;
            if (document->Views().empty()) {
                document->template_ = nullptr;
                delete document;
            }
        }
        return nullptr;
    }
    if (!document->OnNewDocument()) {
        frame->DestroyWindow();
        return nullptr;
    }
    CWinThread* thread = AfxGetThread();
    if (thread && !thread->m_pMainWnd) thread->m_pMainWnd = frame;
    frame->InitialUpdateFrame(document, make_visible);
    return document;
}

void CSingleDocTemplate::RemoveDocument(CDocument* document) {
    if (document_ == document) document_ = nullptr;
}

}  // namespace platform::ui

namespace platform::ui {

CFormView::CFormView(UINT id) : m_lpFormTemplate(nullptr) {
    if (const auto module = ResourceModule::current()) loaded_template_ = module->dialogTemplate(id);
    if (loaded_template_) m_lpFormTemplate = &*loaded_template_;
}

}  // namespace platform::ui
