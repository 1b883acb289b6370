#include "platform/ui/frame_wnd.hpp"

#include "platform/ui/dialog_manager.hpp"
#include "platform/ui/document.hpp"
#include "platform/ui/resource_module.hpp"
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

FrameMenus g_menus;
bool g_large_icons = false;

}  // namespace

BEGIN_MESSAGE_MAP(CMFCToolBar, CControlBar)
    ON_WM_CONTEXTMENU()
    ON_MESSAGE(WM_LBUTTONDOWN, &CMFCToolBar::OnButtonDown)
    ON_MESSAGE(WM_LBUTTONDBLCLK, &CMFCToolBar::OnButtonDown)
    ON_MESSAGE(WM_LBUTTONUP, &CMFCToolBar::OnButtonUp)
    ON_MESSAGE(WM_MOUSEMOVE, &CMFCToolBar::OnPointerMove)
    ON_MESSAGE(WM_MOUSELEAVE, &CMFCToolBar::OnPointerLeave)
END_MESSAGE_MAP()

void CMFCToolBar::OnContextMenu(CWnd*, Point point) {
    // The frame builds the menu: its items are the program's looks, not the bar's.
    const UINT message = system().registerWindowMessage(kToolbarPopupMenuMessage);
    if (CWnd* parent = GetParent())
        parent->SendMessage(message, 0, makeLParam(static_cast<std::uint16_t>(point.x), static_cast<std::uint16_t>(point.y)));
}

BOOL CMFCToolBar::CreateEx(CWnd* parent, DWORD style, UINT id) {
    if (!parent) return 0;
    if (!CWnd::CreateEx(0, AfxFrameOrViewClass(), L"", style | WS_CHILD, Rect{}, parent, id)) return 0;
    if (auto* frame = dynamic_cast<CFrameWnd*>(parent)) frame->AddControlBar(this);
    return 1;
}

void CMFCToolBar::SetButtons(std::vector<ToolBarButton> buttons) { buttons_ = std::move(buttons); }

void CMFCToolBar::SetSizes(Size button, Size image) {
    button_size_ = button;
    image_size_ = image;
    menu_image_size_ = image;
}

void CMFCToolBar::SetButtonInfo(std::size_t index, const ToolBarButton& button) {
    if (index < buttons_.size()) buttons_[index] = button;
}

void CMFCToolBar::RemoveButton(std::size_t index) {
    if (index < buttons_.size()) buttons_.erase(buttons_.begin() + static_cast<std::ptrdiff_t>(index));
}

void setFrameMenus(const FrameMenus& menus) { g_menus = menus; }

void CMFCToolBar::SetLargeIcons(BOOL on) { g_large_icons = on != 0; }

BOOL CMFCToolBar::IsLargeIcons() { return g_large_icons ? 1 : 0; }

BOOL CMFCToolBar::ClickButton(std::size_t index) {
    if (index >= buttons_.size() || !buttons_[index].enabled) return 0;
    CWnd* parent = GetParent();
    if (!parent) return 0;
    if (buttons_[index].popup != 0) {
        // The drop-down's popup below the button; its choice goes to the frame.
        const Rect item = GetItemRect(index);
        const Point below = system().clientToScreen(m_hWnd, Point{item.left, item.bottom});
        if (!g_menus.track) return 0;
        g_menus.track(buttons_[index].popup, below.x, below.y, parent->m_hWnd);
        return 1;
    }
    if (buttons_[index].id == 0) return 0;
    parent->SendMessage(WM_COMMAND, makeWParam(static_cast<std::uint16_t>(buttons_[index].id), 0), 0);
    return 1;
}

Size CMFCToolBar::CalcFixedLayout(BOOL, BOOL) {
    // Large buttons are twice the size; labels add their lines of the menu font below the picture.
    int height = g_large_icons ? 2 * button_size_.cy : button_size_.cy;
    if (text_labels_) {
        std::size_t lines = 0;
        for (const auto& button : buttons_) {
            if (button.text.empty()) continue;
            lines = std::max<std::size_t>(lines, 1 + static_cast<std::size_t>(std::count(button.text.begin(), button.text.end(), L'\n')));
        }
        const unsigned dpi = GetDpiForWindow() ? GetDpiForWindow() : 96;
        if (lines != 0) height += static_cast<int>(lines) * mulDiv(13, static_cast<int>(dpi), 96) + 1;
    }
    return Size{0, height + borders_.top + borders_.bottom};
}

void CMFCToolBar::SetImageStrips(core::Bytes normal, core::Bytes large) {
    strip_ = std::move(normal);
    large_strip_ = std::move(large);
}

const core::Bytes& CMFCToolBar::ImageStrip() const { return g_large_icons && !large_strip_.empty() ? large_strip_ : strip_; }

int CMFCToolBar::DropDownArrowWidth() const { return menu_image_size_.cx * (g_large_icons ? 2 : 1); }

Rect CMFCToolBar::GetItemRect(std::size_t index) const {
    if (index >= buttons_.size()) return Rect{};
    const unsigned dpi = m_hWnd && GetDpiForWindow() ? GetDpiForWindow() : USER_DEFAULT_SCREEN_DPI;
    const int height = const_cast<CMFCToolBar*>(this)->CalcFixedLayout(0, 1).cy - borders_.top - borders_.bottom;
    const int button_width = button_size_.cx * (g_large_icons ? 2 : 1);
    // Captions are measured in the dialog font's average character, about what the renderer
    // draws them in.
    const int char_width = dialogBaseUnits(DialogTemplate{}, dpi).cx;
    int x = borders_.left;
    Rect item;
    for (std::size_t i = 0; i <= index; ++i) {
        const ToolBarButton& button = buttons_[i];
        int width = button_width;
        if (button.id == 0 && button.popup == 0) {
            width = std::max(1, button_size_.cx / 3);
        } else {
            if (text_labels_) {
                std::size_t widest = 0;
                std::size_t line = 0;
                for (const wchar_t c : button.text + L'\n') {
                    if (c == L'\n') {
                        widest = std::max(widest, line);
                        line = 0;
                    } else if (c != L'\r' && c != L'&') {
                        // Wide characters (Hangul, CJK) take two average characters.
                        line += c >= 0x1100 ? 2 : 1;
                    }
                }
                // The margin covers faces wider than the average and the display's hinting.
                width = std::max(width, static_cast<int>(widest) * char_width + mulDiv(16, static_cast<int>(dpi), 96));
            }
            if (button.popup != 0) width += DropDownArrowWidth();
        }
        item = Rect{x, borders_.top, x + width, borders_.top + height};
        x += width;
    }
    return item;
}

int CMFCToolBar::HitTest(Point client) const {
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        if (GetItemRect(i).contains(client)) return static_cast<int>(i);
    }
    return -1;
}

std::wstring CMFCToolBar::ToolTipText(std::size_t index) const {
    if (index >= buttons_.size() || buttons_[index].id == 0) return {};
    const auto& module = ResourceModule::current();
    const auto text = module ? module->loadString(buttons_[index].id) : std::nullopt;
    if (!text) return {};
    const auto line_break = text->find(L'\n');
    return line_break == std::wstring::npos ? std::wstring{} : text->substr(line_break + 1);
}

LResult CMFCToolBar::OnButtonDown(WParam, LParam lparam) {
    const int hit = HitTest(pointFromLParam(lparam));
    if (hit < 0 || !buttons_[static_cast<std::size_t>(hit)].enabled) return 0;
    const ToolBarButton& button = buttons_[static_cast<std::size_t>(hit)];
    if (button.id == 0 && button.popup == 0) return 0;
    // A drop-down opens on the press, as a menu does; a command button waits for its release
    // over it.
    if (button.popup != 0) {
        ClickButton(static_cast<std::size_t>(hit));
        return 0;
    }
    pressed_ = hit;
    system().setCapture(m_hWnd);
    return 0;
}

LResult CMFCToolBar::OnButtonUp(WParam, LParam lparam) {
    const int pressed = pressed_;
    if (pressed < 0) return 0;
    pressed_ = -1;
    if (system().getCapture() == m_hWnd) system().releaseCapture();
    const int hit = HitTest(pointFromLParam(lparam));
    if (hit == pressed) ClickButton(static_cast<std::size_t>(hit));
    return 0;
}

LResult CMFCToolBar::OnPointerMove(WParam, LParam lparam) {
    int hit = HitTest(pointFromLParam(lparam));
    if (hit >= 0) {
        const ToolBarButton& button = buttons_[static_cast<std::size_t>(hit)];
        if (!button.enabled || (button.id == 0 && button.popup == 0)) hit = -1;
    }
    if (hit == hot_) return 0;
    // The highlight goes when the pointer leaves the bar, not only when it moves off a button.
    if (hot_ < 0) system().trackMouseEvent(m_hWnd, TME_LEAVE, 0);
    hot_ = hit;
    return 0;
}

LResult CMFCToolBar::OnPointerLeave(WParam, LParam) {
    if (hot_ < 0) return 0;
    hot_ = -1;
    return 0;
}

void CMFCToolBar::OnUpdateCmdUI(CFrameWnd* target, BOOL disable_if_no_handler) {
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        // A drop-down without a command of its own keeps its state.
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
    ON_MESSAGE(WM_INITMENUPOPUP, &CFrameWnd::OnInitMenuPopup)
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
    // A frame that is not made goes at once, as one whose window refused its creation went with
    // its window (PostNcDestroy): the caller never deletes it.
    if (!PreCreateWindow(cs)) {
        PostNcDestroy();
        return 0;
    }
    create_context_ = context;
    auto& ui = system();
    bool attached = false;
    ui.hookNextCreation([this, &attached](Hwnd hwnd) {
        attached = true;
        Attach(hwnd);
        m_pfnSuper = system().setWindowProc(hwnd, &AfxWndProc);
    });
    const Hwnd hwnd = ui.createWindowEx(cs.dwExStyle, cs.lpszClass, cs.lpszName, cs.style & ~FWS_ADDTOTITLE, cs.x, cs.y,
                                        cs.cx, cs.cy, parent ? parent->m_hWnd : Hwnd{}, 0, context);
    if (hwnd) {
        create_context_ = nullptr;
        return 1;
    }
    if (!attached) PostNcDestroy();
    return 0;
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

LResult CFrameWnd::OnIdleUpdateCmdUI(WParam, LParam) {
    // The menu bar's items take their states from the same handlers as the toolbar's buttons.
    if (g_menus.get && g_menus.update) {
        if (const std::uintptr_t menu = g_menus.get(m_hWnd)) g_menus.update(menu, this);
    }
    return 0;
}

LResult CFrameWnd::OnInitMenuPopup(WParam menu, LParam) {
    // A popup the frame owns (a toolbar's drop-down, a context menu) shows its items' states now.
    if (g_menus.update) g_menus.update(static_cast<std::uintptr_t>(menu), this);
    return Default();
}

// ---- Extended frame -----------------------------------------------------------------------

void CFrameWndEx::SetMenuBarState(DWORD state) {
    menu_bar_state_ = state;
    ShowMenuBar(state == AFX_MBS_VISIBLE);
}

void CFrameWndEx::ShowMenuBar(bool show) {
    if (show == menu_bar_shown_ || !m_hWnd) return;
    menu_bar_shown_ = show;
    if (show) {
        OnMenuBarShown();
        return;
    }
    if (g_menus.get && g_menus.set && g_menus.destroy) {
        const std::uintptr_t menu = g_menus.get(m_hWnd);
        g_menus.set(m_hWnd, 0);
        if (menu) g_menus.destroy(menu);
    }
    OnMenuBarHidden();
}

BOOL CFrameWndEx::PreTranslateMessage(Msg* msg) {
    if (menu_bar_state_ == AFX_MBS_HIDDEN && m_hWnd && (msg->hwnd == m_hWnd || system().isChild(m_hWnd, msg->hwnd))) {
        const bool key_down = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
        const bool key_up = msg->message == WM_KEYUP || msg->message == WM_SYSKEYUP;
        if (key_down) {
            // Alt held for a shortcut (Alt+Tab, Alt+F4) is no request for the menu bar.
            alt_alone_ = msg->wParam == VK_MENU && !(msg->lParam & (1 << 30));
            if (msg->wParam == VK_ESCAPE && menu_bar_shown_) {
                ShowMenuBar(false);
                return 1;
            }
        } else if (key_up && (msg->wParam == VK_F10 || (msg->wParam == VK_MENU && alt_alone_))) {
            alt_alone_ = false;
            ShowMenuBar(!menu_bar_shown_);
            return 1;
        }
    }
    return CFrameWnd::PreTranslateMessage(msg);
}

BOOL CFrameWndEx::OnCommand(WParam wparam, LParam lparam) {
    // A hidden menu bar shown for one choice goes again once the choice is made.
    if (menu_bar_state_ == AFX_MBS_HIDDEN && menu_bar_shown_ && lparam == 0) ShowMenuBar(false);
    return CFrameWnd::OnCommand(wparam, lparam);
}

void CFrameWnd::PostNcDestroy() { delete this; }

}  // namespace platform::ui
