#include "platform/ui/wnd.hpp"

#include "platform/ui/data_exchange.hpp"
#include "platform/ui/win_app.hpp"

#include <map>
#include <mutex>
#include <vector>

namespace platform::ui {

namespace {

std::mutex g_map_mutex;
std::map<Hwnd, CWnd*> g_permanent;

thread_local std::vector<std::unique_ptr<CWnd>> t_temporary;

struct CurrentMessage {
    Hwnd hwnd;
    UINT message;
    WParam wparam;
    LParam lparam;
};
thread_local std::vector<CurrentMessage> t_messages;

}  // namespace

const wchar_t* AfxFrameOrViewClass() {
    constexpr const wchar_t* kName = L"AfxFrameOrView";
    auto& ui = system();
    if (!ui.classExists(kName)) ui.registerClass(WindowClass{kName, &WindowSystem::defaultProc});
    return kName;
}

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::~CWnd() {
    if (m_hWnd && !temporary_) {
        // An object deleted before its window: the window goes with it, as in the class library.
        if (WindowSystem::exists() && system().isOwnThread(m_hWnd)) system().destroyWindow(m_hWnd);
        Detach();
    }
}

CWnd* CWnd::FromHandlePermanent(Hwnd hwnd) {
    std::lock_guard lock(g_map_mutex);
    auto it = g_permanent.find(hwnd);
    return it == g_permanent.end() ? nullptr : it->second;
}

CWnd* CWnd::FromHandle(Hwnd hwnd) {
    if (!hwnd) return nullptr;
    if (CWnd* wnd = FromHandlePermanent(hwnd)) return wnd;
    for (const auto& wnd : t_temporary) {
        if (wnd->m_hWnd == hwnd) return wnd.get();
    }
    if (!system().isWindow(hwnd)) return nullptr;
    auto wnd = std::make_unique<CWnd>();
    wnd->m_hWnd = hwnd;
    wnd->temporary_ = true;
    t_temporary.push_back(std::move(wnd));
    return t_temporary.back().get();
}

void AfxDeleteTemporaryWindows() {
    for (auto& wnd : t_temporary) wnd->m_hWnd = {};
    t_temporary.clear();
}

void CWnd::Attach(Hwnd hwnd) {
    m_hWnd = hwnd;
    std::lock_guard lock(g_map_mutex);
    g_permanent[hwnd] = this;
}

Hwnd CWnd::Detach() {
    const Hwnd hwnd = m_hWnd;
    if (hwnd) {
        std::lock_guard lock(g_map_mutex);
        auto it = g_permanent.find(hwnd);
        if (it != g_permanent.end() && it->second == this) g_permanent.erase(it);
    }
    m_hWnd = {};
    return hwnd;
}

BOOL CWnd::CreateEx(DWORD ex_style, const std::wstring& class_name, const std::wstring& title, DWORD style,
                    const Rect& rect, CWnd* parent, UINT id, void* param) {
    auto& ui = system();
    // The object takes the window before its first message, so WM_CREATE reaches the map.
    ui.hookNextCreation([this](Hwnd hwnd) {
        Attach(hwnd);
        m_pfnSuper = system().setWindowProc(hwnd, &AfxWndProc);
    });
    const Hwnd hwnd = ui.createWindowEx(ex_style, class_name.empty() ? AfxFrameOrViewClass() : class_name, title, style,
                                        rect.left, rect.top, rect.width(), rect.height(),
                                        parent ? parent->m_hWnd : Hwnd{}, id, param);
    if (!hwnd) {
        if (m_hWnd) Detach();
        return 0;
    }
    return 1;
}

BOOL CWnd::DestroyWindow() {
    if (!m_hWnd) return 0;
    return system().destroyWindow(m_hWnd) ? 1 : 0;
}

BOOL CWnd::SubclassWindow(Hwnd hwnd) {
    if (!hwnd || m_hWnd || FromHandlePermanent(hwnd)) return 0;
    Attach(hwnd);
    m_pfnSuper = system().setWindowProc(hwnd, &AfxWndProc);
    return 1;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    return parent ? SubclassWindow(system().getDlgItem(parent->m_hWnd, static_cast<int>(id))) : 0;
}

Hwnd CWnd::UnsubclassWindow() {
    if (m_hWnd && m_pfnSuper) system().setWindowProc(m_hWnd, m_pfnSuper);
    m_pfnSuper = nullptr;
    return Detach();
}

LResult AfxWndProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
    if (!wnd) return system().defWindowProc(hwnd, message, wparam, lparam);
    t_messages.push_back(CurrentMessage{hwnd, message, wparam, lparam});
    const LResult result = wnd->WindowProc(message, wparam, lparam);
    t_messages.pop_back();
    return result;
}

LResult CWnd::WindowProc(UINT message, WParam wparam, LParam lparam) {
    if (message == WM_NCDESTROY) {
        const LResult result = DefWindowProc(message, wparam, lparam);
        OnNcDestroy();  // may delete this object
        return result;
    }
    LResult result = 0;
    if (!OnWndMsg(message, wparam, lparam, &result)) result = DefWindowProc(message, wparam, lparam);
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WParam wparam, LParam lparam, LResult* result) {
    if (message == WM_COMMAND) {
        if (OnCommand(wparam, lparam)) {
            *result = 0;
            return 1;
        }
        return 0;
    }
    if (message == WM_NOTIFY) return OnNotify(wparam, lparam, result);
    const MessageMapEntry* entry = FindEntry(MapEntryKind::message, message, 0, 0);
    if (!entry && message >= kFirstRegisteredMessage) entry = FindEntry(MapEntryKind::registeredMessage, message, 0, 0);
    if (!entry) return 0;
    MessageContext context;
    context.message = message;
    context.wparam = wparam;
    context.lparam = lparam;
    entry->handler(*this, context);
    *result = context.result;
    return 1;
}

LResult CWnd::DefWindowProc(UINT message, WParam wparam, LParam lparam) {
    if (m_pfnSuper) return system().callWindowProc(m_pfnSuper, m_hWnd, message, wparam, lparam);
    return system().defWindowProc(m_hWnd, message, wparam, lparam);
}

LResult CWnd::Default() {
    if (t_messages.empty()) return 0;
    const CurrentMessage current = t_messages.back();
    return DefWindowProc(current.message, current.wparam, current.lparam);
}

BOOL CWnd::PreTranslateMessage(Msg*) { return 0; }

BOOL CWnd::OnCommand(WParam wparam, LParam lparam) {
    const UINT id = loWord(wparam);
    int code = hiWord(wparam);
    const Hwnd control = Hwnd::fromLParam(lparam);
    if (control) {
        if (CWnd* child = FromHandlePermanent(control); child && child->OnChildNotify(WM_COMMAND, wparam, lparam, nullptr)) {
            return 1;
        }
    } else {
        code = CN_COMMAND;  // a menu (0) or an accelerator (1)
    }
    return OnCmdMsg(id, code, nullptr, nullptr);
}

BOOL CWnd::OnNotify(WParam, LParam lparam, LResult* result) {
    const auto* header = reinterpret_cast<const NmHdr*>(lparam);
    if (!header) return 0;
    if (CWnd* child = FromHandlePermanent(header->hwndFrom);
        child && child->OnChildNotify(WM_NOTIFY, header->idFrom, lparam, result)) {
        return 1;
    }
    const MessageMapEntry* entry =
        FindEntry(MapEntryKind::notify, WM_NOTIFY, header->code, static_cast<UINT>(header->idFrom));
    if (!entry) return 0;
    MessageContext context;
    context.message = WM_NOTIFY;
    context.wparam = header->idFrom;
    context.lparam = lparam;
    entry->handler(*this, context);
    *result = context.result;
    return 1;
}

BOOL CWnd::OnChildNotify(UINT message, WParam wparam, LParam lparam, LResult* result) {
    const MessageMapEntry* entry = nullptr;
    if (message == WM_COMMAND) {
        entry = FindEntry(MapEntryKind::reflectedControl, WM_COMMAND, hiWord(wparam), 0);
    } else if (message == WM_NOTIFY) {
        entry = FindEntry(MapEntryKind::reflectedNotify, WM_NOTIFY, reinterpret_cast<const NmHdr*>(lparam)->code, 0);
    }
    if (!entry) return 0;
    MessageContext context;
    context.message = message;
    context.wparam = wparam;
    context.lparam = lparam;
    entry->handler(*this, context);
    if (result) *result = context.result;
    return 1;
}

void CWnd::OnNcDestroy() {
    if (CWinThread* thread = AfxGetThread(); thread && thread->m_pMainWnd == this) {
        // The main window is gone: the application's message loop ends.
        thread->m_pMainWnd = nullptr;
        system().postQuitMessage(0);
    }
    Detach();
    m_pfnSuper = nullptr;
    PostNcDestroy();
}

BOOL CWnd::UpdateData(BOOL save_and_validate) {
    CDataExchange exchange(this, save_and_validate);
    DoDataExchange(&exchange);
    return exchange.Failed() ? 0 : 1;
}

LResult CWnd::SendMessage(UINT message, WParam wparam, LParam lparam) const {
    return system().sendMessage(m_hWnd, message, wparam, lparam);
}

BOOL CWnd::PostMessage(UINT message, WParam wparam, LParam lparam) const {
    return system().postMessage(m_hWnd, message, wparam, lparam) ? 1 : 0;
}

void CWnd::SendMessageToDescendants(UINT message, WParam wparam, LParam lparam, BOOL deep) const {
    auto& ui = system();
    for (Hwnd child : ui.children(m_hWnd)) {
        ui.sendMessage(child, message, wparam, lparam);
        if (deep && ui.isWindow(child)) {
            if (CWnd* wnd = FromHandle(child)) wnd->SendMessageToDescendants(message, wparam, lparam, deep);
        }
    }
}

BOOL CWnd::ShowWindow(int command) const { return system().showWindow(m_hWnd, command) ? 1 : 0; }
BOOL CWnd::EnableWindow(BOOL enable) const { return system().enableWindow(m_hWnd, enable != 0) ? 1 : 0; }
BOOL CWnd::IsWindowEnabled() const { return system().isWindowEnabled(m_hWnd) ? 1 : 0; }
BOOL CWnd::IsWindowVisible() const { return system().isWindowVisible(m_hWnd) ? 1 : 0; }
CWnd* CWnd::SetFocus() const { return FromHandle(system().setFocus(m_hWnd)); }
void CWnd::SetWindowText(const std::wstring& text) const { system().setWindowText(m_hWnd, text); }
std::wstring CWnd::GetWindowText() const { return system().getWindowText(m_hWnd); }
CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(system().getDlgItem(m_hWnd, id)); }
int CWnd::GetDlgCtrlID() const { return system().getDlgCtrlID(m_hWnd); }
CWnd* CWnd::GetParent() const { return FromHandle(system().getParent(m_hWnd)); }
CWnd* CWnd::GetOwner() const { return FromHandle(system().getWindow(m_hWnd, GW_OWNER)); }
DWORD CWnd::GetStyle() const { return system().style(m_hWnd); }
DWORD CWnd::GetExStyle() const { return system().exStyle(m_hWnd); }

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add) {
    const DWORD old = GetStyle();
    const DWORD style = (old & ~remove) | add;
    if (style == old) return 0;
    system().setWindowLongPtr(m_hWnd, GWL_STYLE, static_cast<LParam>(style));
    return 1;
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add) {
    const DWORD old = GetExStyle();
    const DWORD style = (old & ~remove) | add;
    if (style == old) return 0;
    system().setWindowLongPtr(m_hWnd, GWL_EXSTYLE, static_cast<LParam>(style));
    return 1;
}

Rect CWnd::GetClientRect() const { return system().getClientRect(m_hWnd); }
Rect CWnd::GetWindowRect() const { return system().getWindowRect(m_hWnd); }

void CWnd::MoveWindow(const Rect& rect) const {
    system().moveWindow(m_hWnd, rect.left, rect.top, rect.width(), rect.height());
}

BOOL CWnd::SetWindowPos(const CWnd* insert_after, int x, int y, int cx, int cy, UINT flags) const {
    return system().setWindowPos(m_hWnd, insert_after ? insert_after->m_hWnd : Hwnd{}, x, y, cx, cy, flags) ? 1 : 0;
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse_ms) const { return system().setTimer(m_hWnd, id, elapse_ms); }
BOOL CWnd::KillTimer(UINT_PTR id) const { return system().killTimer(m_hWnd, id) ? 1 : 0; }

BOOL CWnd::SetLayeredWindowAttributes(ColorRef key, std::uint8_t alpha, DWORD flags) const {
    return system().setLayeredWindowAttributes(m_hWnd, key, alpha, flags) ? 1 : 0;
}

unsigned CWnd::GetDpiForWindow() const { return system().getDpiForWindow(m_hWnd); }

int CWnd::MessageBox(const std::wstring& text, const std::wstring& caption, UINT type) const {
    return system().messageBox(m_hWnd, text, caption, type);
}

BOOL AfxPreTranslateMessage(Msg* msg) {
    auto& ui = system();
    // From the message's window up through its parents to the top-level window.
    for (Hwnd hwnd = msg->hwnd; hwnd; hwnd = (ui.style(hwnd) & WS_CHILD) ? ui.getParent(hwnd) : Hwnd{}) {
        CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
        if (wnd && wnd->PreTranslateMessage(msg)) return 1;
    }
    return 0;
}

}  // namespace platform::ui
