#include "platform/ui/frame_wnd.hpp"

#include "platform/ui/document.hpp"
#include "platform/ui/win_app.hpp"

#include <algorithm>

namespace platform::ui {

// ---- Control bars -------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CControlBar, CWnd)
    ON_MESSAGE(WM_IDLEUPDATECMDUI, &CControlBar::OnIdleUpdateCmdUI)
END_MESSAGE_MAP()

LResult CControlBar::OnIdleUpdateCmdUI(WParam disable_if_no_handler, LParam) {
    // The target is the frame the bar is docked in.
    for (CWnd* parent = GetParent(); parent; parent = parent->GetParent()) {
        if (auto* frame = dynamic_cast<CFrameWnd*>(parent)) {
            OnUpdateCmdUI(frame, static_cast<BOOL>(disable_if_no_handler));
            break;
        }
    }
    return 0;
}

void CControlBar::PostNcDestroy() {
    if (frame_) frame_->RemoveControlBar(this);
}

namespace {

// The update-command-UI state of one toolbar button.
class ToolCmdUI : public CCmdUI {
public:
    explicit ToolCmdUI(ToolBarButton& button) : button_(button) {}
    void Enable(BOOL on) override {
        m_bEnableChanged = true;
        button_.enabled = on != 0;
    }
    void SetCheck(int check) override { button_.checked = check != 0; }
    void SetText(const std::wstring& text) override { button_.text = text; }

private:
    ToolBarButton& button_;
};

}  // namespace

BOOL CMFCToolBar::CreateEx(CWnd* parent, DWORD style, UINT id) {
    if (!parent) return 0;
    if (!CWnd::CreateEx(0, AfxFrameOrViewClass(), L"", style | WS_CHILD, Rect{}, parent, id)) return 0;
    if (auto* frame = dynamic_cast<CFrameWnd*>(parent)) frame->AddControlBar(this);
    return 1;
}

void CMFCToolBar::SetButtons(std::vector<ToolBarButton> buttons) { buttons_ = std::move(buttons); }

BOOL CMFCToolBar::ClickButton(std::size_t index) {
    if (index >= buttons_.size() || buttons_[index].id == 0 || !buttons_[index].enabled) return 0;
    CWnd* parent = GetParent();
    if (!parent) return 0;
    parent->SendMessage(WM_COMMAND, makeWParam(static_cast<std::uint16_t>(buttons_[index].id), 0), 0);
    return 1;
}

Size CMFCToolBar::CalcFixedLayout(BOOL, BOOL) {
    const int dpi = static_cast<int>(GetDpiForWindow() ? GetDpiForWindow() : 96);
    return Size{0, mulDiv(button_size_.cy, dpi, 96) + borders_.top + borders_.bottom};
}

void CMFCToolBar::OnUpdateCmdUI(CFrameWnd* target, BOOL disable_if_no_handler) {
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        if (buttons_[i].id == 0) continue;
        ToolCmdUI state(buttons_[i]);
        state.m_nID = buttons_[i].id;
        state.m_nIndex = static_cast<UINT>(i);
        state.m_pOther = this;
        state.DoUpdate(target, disable_if_no_handler);
    }
}

// ---- Frame --------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
    ON_WM_CREATE()
    ON_WM_SIZE()
    ON_MESSAGE(WM_IDLEUPDATECMDUI, &CFrameWnd::OnIdleUpdateCmdUI)
END_MESSAGE_MAP()

CFrameWnd::CFrameWnd() {
    if (CWinThread* thread = AfxGetThread()) thread->AddFrame(this);
}

CFrameWnd::~CFrameWnd() {
    if (CWinThread* thread = AfxGetThread()) thread->RemoveFrame(this);
}

BOOL CFrameWnd::PreCreateWindow(CreateStruct&) { return 1; }

BOOL CFrameWnd::LoadFrame(UINT resource_id, DWORD style, CWnd* parent, CCreateContext* context) {
    m_nIDHelp = resource_id;
    CreateStruct cs;
    cs.style = style;
    cs.x = CW_USEDEFAULT;
    cs.y = CW_USEDEFAULT;
    cs.cx = CW_USEDEFAULT;
    cs.cy = CW_USEDEFAULT;
    cs.lpszClass = AfxFrameOrViewClass();
    const CWinApp* app = AfxGetApp();
    cs.lpszName = app ? app->m_pszAppName : std::wstring{};
    if (!PreCreateWindow(cs)) return 0;
    create_context_ = context;
    auto& ui = system();
    ui.hookNextCreation([this](Hwnd hwnd) {
        Attach(hwnd);
        m_pfnSuper = system().setWindowProc(hwnd, &AfxWndProc);
    });
    const Hwnd hwnd = ui.createWindowEx(cs.dwExStyle, cs.lpszClass, cs.lpszName, cs.style & ~FWS_ADDTOTITLE, cs.x, cs.y,
                                        cs.cx, cs.cy, parent ? parent->m_hWnd : Hwnd{}, 0, context);
    create_context_ = nullptr;
    return hwnd ? 1 : 0;
}

int CFrameWnd::OnCreate(CreateStruct* cs) {
    if (CWnd::OnCreate(cs) == -1) return -1;
    if (!OnCreateClient(cs, create_context_)) return -1;
    RecalcLayout();
    return 0;
}

BOOL CFrameWnd::OnCreateClient(CreateStruct*, CCreateContext* context) {
    if (context && context->m_pNewViewClass) return CreateView(context) ? 1 : 0;
    return 1;
}

CView* CFrameWnd::CreateView(CCreateContext* context, UINT id) {
    CObject* object = context->m_pNewViewClass->CreateObject();
    auto* view = dynamic_cast<CView*>(object);
    if (!view) {
        delete object;
        return nullptr;
    }
    if (!view->CreateView(this, id, context)) {
        delete view;  // no window was made, so nothing else deletes it
        return nullptr;
    }
    return view;
}

void CFrameWnd::AddControlBar(CControlBar* bar) {
    bars_.push_back(bar);
    bar->frame_ = this;
}

void CFrameWnd::RemoveControlBar(CControlBar* bar) {
    std::erase(bars_, bar);
    bar->frame_ = nullptr;
}

void CFrameWnd::RecalcLayout() {
    if (!m_hWnd) return;
    Rect client = GetClientRect();
    for (CControlBar* bar : bars_) {
        if (!bar->m_hWnd || !(bar->GetStyle() & WS_VISIBLE)) continue;
        const int height = bar->CalcFixedLayout(1, 1).cy;
        bar->MoveWindow(Rect{client.left, client.top, client.right, client.top + height});
        client.top += height;
    }
    if (CWnd* pane = GetDlgItem(static_cast<int>(AFX_IDW_PANE_FIRST))) pane->MoveWindow(client);
}

void CFrameWnd::OnSize(UINT, int, int) {
    Default();
    RecalcLayout();
}

void CFrameWnd::InitialUpdateFrame(CDocument*, BOOL make_visible) {
    if (!active_view_) {
        if (auto* view = dynamic_cast<CView*>(CWnd::FromHandlePermanent(system().getDlgItem(m_hWnd, AFX_IDW_PANE_FIRST)))) {
            active_view_ = view;
        }
    }
    SendMessageToDescendants(WM_INITIALUPDATE, 0, 0, 1);
    if (make_visible) {
        ShowWindow(SW_SHOW);
        if (active_view_) active_view_->SetFocus();
    }
}

BOOL CFrameWnd::OnCmdMsg(UINT id, int code, void* extra, CmdHandlerInfo* info) {
    if (active_view_ && active_view_->OnCmdMsg(id, code, extra, info)) return 1;
    if (CWnd::OnCmdMsg(id, code, extra, info)) return 1;
    CWinApp* app = AfxGetApp();
    return app && app->OnCmdMsg(id, code, extra, info);
}

LResult CFrameWnd::OnIdleUpdateCmdUI(WParam, LParam) { return 0; }

void CFrameWnd::PostNcDestroy() { delete this; }

}  // namespace platform::ui
