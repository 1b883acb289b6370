#include "platform/ui/dialog_manager.hpp"

#include <algorithm>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::ui {

namespace {

struct DialogState {
    DialogProc proc = nullptr;
    // The template the dialog was made from, to lay it out again at a new DPI.
    std::optional<DialogTemplate> layout;
    bool ended = false;
    LResult result = 0;
};

std::mutex g_mutex;
std::map<Hwnd, std::shared_ptr<DialogState>> g_dialogs;

// The height of a drop-down combo box's selection field, in dialog units: its template height is
// that of the open list, which only shows while it is dropped.
constexpr int kComboFieldUnits = 12;

Rect templateItemRect(const DialogItemTemplate& item, Size base) {
    int cy = item.cy;
    const bool combo = item.class_name.size() == 8 &&
                       std::equal(item.class_name.begin(), item.class_name.end(), L"combobox",
                                  [](wchar_t a, wchar_t b) { return std::towlower(static_cast<wint_t>(a)) == static_cast<wint_t>(b); });
    if (combo && (item.style & 0x3) != 0x1) cy = std::min(cy, kComboFieldUnits);  // all but CBS_SIMPLE
    return mapDialogRect(Rect{item.x, item.y, item.x + item.cx, item.y + cy}, base);
}

// What the dialog manager does for a dialog that moves to a monitor of another DPI: the dialog
// takes its template's size at the new dialog base units, at the suggested place, and each
// control its template rectangle (controls matched to template items in creation order).
void relayoutDialog(Hwnd hwnd, const DialogTemplate& dialog, unsigned dpi, const Rect* suggested) {
    auto& ui = system();
    const Size base = dialogBaseUnits(dialog, dpi);
    const Rect client = mapDialogRect(Rect{0, 0, dialog.cx, dialog.cy}, base);
    const Rect frame = ui.adjustWindowRectExForDpi(client, ui.style(hwnd), false, ui.exStyle(hwnd), dpi);
    const Rect now = ui.getWindowRect(hwnd);
    const Point at = suggested ? Point{suggested->left, suggested->top} : Point{now.left, now.top};
    ui.setWindowPos(hwnd, {}, at.x, at.y, frame.width(), frame.height(), SWP_NOZORDER | SWP_NOACTIVATE);
    auto kids = ui.children(hwnd);
    std::reverse(kids.begin(), kids.end());
    for (std::size_t i = 0; i < kids.size() && i < dialog.items.size(); ++i) {
        const auto& item = dialog.items[i];
        if ((ui.getDlgCtrlID(kids[i]) & 0xFFFF) != (item.id & 0xFFFF)) break;  // the children no longer follow the template
        const Rect r = templateItemRect(item, base);
        ui.setWindowPos(kids[i], {}, r.left, r.top, r.width(), r.height(), SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

std::shared_ptr<DialogState> stateOf(Hwnd dialog) {
    std::lock_guard lock(g_mutex);
    auto it = g_dialogs.find(dialog);
    return it == g_dialogs.end() ? nullptr : it->second;
}

// Messages whose DLGPROC result is the message result itself, not DWLP_MSGRESULT.
bool returnsDirectly(UINT message) {
    return message == WM_INITDIALOG || message == WM_CTLCOLOREDIT || message == WM_CTLCOLORSTATIC;
}

// Tab order is creation order, the reverse of the z-order list (new children go in front).
std::vector<Hwnd> tabOrder(Hwnd parent) {
    auto kids = system().children(parent);
    std::reverse(kids.begin(), kids.end());
    return kids;
}

bool isTabStop(Hwnd control) {
    const DWORD style = system().style(control);
    return (style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

Hwnd firstTabStop(Hwnd dialog) {
    for (Hwnd child : tabOrder(dialog)) {
        if (isTabStop(child)) return child;
    }
    return {};
}

Hwnd nextTabStop(Hwnd dialog, Hwnd from) {
    const auto kids = tabOrder(dialog);
    auto it = std::find(kids.begin(), kids.end(), from);
    const std::size_t start = it == kids.end() ? 0 : static_cast<std::size_t>(it - kids.begin()) + 1;
    for (std::size_t i = 0; i < kids.size(); ++i) {
        const Hwnd candidate = kids[(start + i) % kids.size()];
        if (isTabStop(candidate)) return candidate;
    }
    return {};
}

bool isButtonClass(const std::wstring& name) {
    std::wstring lower = name;
    for (auto& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return lower == L"button";
}

int defaultButtonId(Hwnd dialog) {
    auto& ui = system();
    for (Hwnd child : ui.children(dialog)) {
        if (isButtonClass(ui.className(child)) && (ui.style(child) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            return ui.getDlgCtrlID(child);
        }
    }
    return IDOK;
}

void clickCommand(Hwnd dialog, int id) {
    auto& ui = system();
    const Hwnd button = ui.getDlgItem(dialog, id);
    if (button && !ui.isWindowEnabled(button)) return;
    ui.sendMessage(dialog, WM_COMMAND, makeWParam(static_cast<std::uint16_t>(id), BN_CLICKED), button.toLParam());
}

}  // namespace

namespace {
std::mutex g_measure_mutex;
DialogFontMeasure g_measure;
}  // namespace

void setDialogFontMeasure(DialogFontMeasure measure) {
    std::lock_guard lock(g_measure_mutex);
    g_measure = std::move(measure);
}

Size dialogBaseUnits(const DialogTemplate& dialog, unsigned dpi) {
    const int points = dialog.point_size > 0 ? dialog.point_size : 8;
    {
        std::lock_guard lock(g_measure_mutex);
        if (g_measure) return g_measure(dialog.font_face, points, dpi);
    }
    return Size{mulDiv(mulDiv(6, points, 8), static_cast<int>(dpi), 96), mulDiv(mulDiv(13, points, 8), static_cast<int>(dpi), 96)};
}

Rect mapDialogRect(const Rect& units, Size base) {
    return Rect{mulDiv(units.left, base.cx, 4), mulDiv(units.top, base.cy, 8), mulDiv(units.right, base.cx, 4),
                mulDiv(units.bottom, base.cy, 8)};
}

LResult defDlgProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    auto& ui = system();
    if (message == WM_NCCREATE) {
        const auto* cs = reinterpret_cast<const CreateStruct*>(lparam);
        if (cs && cs->lpCreateParams) {
            auto* state = static_cast<std::shared_ptr<DialogState>*>(cs->lpCreateParams);
            std::lock_guard lock(g_mutex);
            g_dialogs[hwnd] = *state;
        }
        return ui.defWindowProc(hwnd, message, wparam, lparam);
    }
    auto state = stateOf(hwnd);
    if (state && state->proc) {
        const LResult handled = state->proc(hwnd, message, wparam, lparam);
        if (handled) return returnsDirectly(message) ? handled : ui.getWindowLongPtr(hwnd, DWLP_MSGRESULT);
    }
    switch (message) {
        case WM_DPICHANGED:
            if (state && state->layout) relayoutDialog(hwnd, *state->layout, loWord(wparam), reinterpret_cast<const Rect*>(lparam));
            return 0;
        case WM_INITDIALOG: return 1;
        case WM_CLOSE: clickCommand(hwnd, IDCANCEL); return 0;
        case WM_NCDESTROY: {
            std::lock_guard lock(g_mutex);
            g_dialogs.erase(hwnd);
            return 0;
        }
        default: return ui.defWindowProc(hwnd, message, wparam, lparam);
    }
}

Hwnd createDialogIndirect(const DialogTemplate& dialog, Hwnd owner, DialogProc proc, LParam init_param) {
    auto& ui = system();
    const Rect owner_rect = owner ? ui.getWindowRect(owner) : Rect{};
    const HMonitor monitor = owner ? ui.monitorFromWindow(owner, MONITOR_DEFAULTTOPRIMARY)
                                   : ui.monitorFromPoint(Point{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    const MonitorInfo info = ui.getMonitorInfo(monitor).value_or(MonitorInfo{});
    const Size base = dialogBaseUnits(dialog, info.dpi);
    const Rect client = mapDialogRect(Rect{0, 0, dialog.cx, dialog.cy}, base);
    const Rect frame = ui.adjustWindowRectExForDpi(client, dialog.style, false, dialog.ex_style, info.dpi);
    const Point offset{mulDiv(dialog.x, base.cx, 4), mulDiv(dialog.y, base.cy, 8)};
    int x = (owner ? owner_rect.left : info.work.left) + offset.x;
    int y = (owner ? owner_rect.top : info.work.top) + offset.y;
    if (dialog.style & DS_CENTER) {
        const Rect around = owner ? owner_rect : info.work;
        x = around.left + (around.width() - frame.width()) / 2;
        y = around.top + (around.height() - frame.height()) / 2;
    }
    auto state = std::make_shared<DialogState>();
    state->proc = proc;
    state->layout = dialog;
    const Hwnd hwnd = ui.createWindowEx(dialog.ex_style | WS_EX_CONTROLPARENT, kDialogClass, dialog.title,
                                        dialog.style & ~WS_VISIBLE, x, y, frame.width(), frame.height(), owner, 0, &state);
    if (!hwnd) return {};
    if (!createDialogControls(hwnd, dialog, info.dpi)) {
        ui.destroyWindow(hwnd);
        return {};
    }
    const Hwnd first = firstTabStop(hwnd);
    if (ui.sendMessage(hwnd, WM_INITDIALOG, first.toWParam(), init_param) && first && ui.isWindow(first)) {
        ui.setFocus(first);
    }
    if (ui.isWindow(hwnd) && (dialog.style & WS_VISIBLE)) ui.showWindow(hwnd, SW_SHOW);
    return ui.isWindow(hwnd) ? hwnd : Hwnd{};
}

bool createDialogControls(Hwnd parent, const DialogTemplate& dialog, unsigned dpi) {
    auto& ui = system();
    const Size base = dialogBaseUnits(dialog, dpi);
    for (const auto& item : dialog.items) {
        const Rect r = templateItemRect(item, base);
        if (!ui.createWindowEx(item.ex_style, item.class_name, item.text, item.style | WS_CHILD, r.left, r.top,
                               r.width(), r.height(), parent, item.id, const_cast<DialogItemTemplate*>(&item))) {
            return false;
        }
    }
    return true;
}

LResult runModalDialog(Hwnd dialog, Hwnd owner, const std::function<bool(Msg&)>& pre_translate,
                       const std::function<void()>& idle) {
    auto& ui = system();
    auto state = stateOf(dialog);
    if (!state) return -1;
    const bool owner_was_enabled = owner && ui.isWindowEnabled(owner);
    if (owner_was_enabled) ui.enableWindow(owner, false);
    if (!ui.isWindowVisible(dialog)) ui.showWindow(dialog, SW_SHOW);
    auto done = [&] { return state->ended || !ui.isWindow(dialog); };
    while (!done()) {
        Msg msg;
        if (!ui.peekMessage(msg, {}, 0, 0, PM_NOREMOVE)) {
            // The queue is empty: the owner learns that a dialog is idling, as in Windows.
            if (owner) ui.sendMessage(owner, WM_ENTERIDLE, 0, dialog.toLParam());
            if (idle) idle();
            if (done()) break;
            ui.waitMessage();
            continue;
        }
        if (ui.getMessage(msg) == 0) {
            ui.postQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (pre_translate && pre_translate(msg)) continue;
        if (!isDialogMessage(dialog, msg)) ui.dispatchMessage(msg);
    }
    // The owner comes back before the dialog goes, so activation returns to it.
    if (owner_was_enabled) ui.enableWindow(owner, true);
    const LResult result = state->ended ? state->result : IDCANCEL;
    if (ui.isWindow(dialog)) {
        ui.showWindow(dialog, SW_HIDE);
        ui.destroyWindow(dialog);
    }
    return result;
}

LResult dialogBoxIndirect(const DialogTemplate& dialog, Hwnd owner, DialogProc proc, LParam init_param) {
    DialogTemplate hidden = dialog;
    hidden.style &= ~WS_VISIBLE;
    const Hwnd hwnd = createDialogIndirect(hidden, owner, proc, init_param);
    if (!hwnd) return -1;
    return runModalDialog(hwnd, owner);
}

bool endDialog(Hwnd dialog, LResult result) {
    auto state = stateOf(dialog);
    if (!state) return false;
    state->ended = true;
    state->result = result;
    // Wakes the modal loop, which may be waiting while this runs from a sent message.
    system().postMessage(dialog, WM_NULL, 0, 0);
    return true;
}

bool isDialogEnded(Hwnd dialog) {
    auto state = stateOf(dialog);
    return state && state->ended;
}

bool isDialogMessage(Hwnd dialog, Msg& msg) {
    auto& ui = system();
    if (!msg.hwnd || (msg.hwnd != dialog && !ui.isChild(dialog, msg.hwnd))) return false;
    if (msg.message == WM_KEYDOWN) {
        switch (msg.wParam) {
            case VK_RETURN: clickCommand(dialog, defaultButtonId(dialog)); return true;
            case VK_ESCAPE: clickCommand(dialog, IDCANCEL); return true;
            case VK_TAB: {
                const Hwnd next = nextTabStop(dialog, ui.getFocus());
                if (next) ui.setFocus(next);
                return true;
            }
            default: break;
        }
    }
    ui.dispatchMessage(msg);
    return true;
}

std::vector<Hwnd> dialogGroup(Hwnd control) {
    auto& ui = system();
    const auto kids = tabOrder(ui.getParent(control));
    const auto it = std::find(kids.begin(), kids.end(), control);
    if (it == kids.end()) return {};
    auto begin = it;
    while (begin != kids.begin() && !(ui.style(*begin) & WS_GROUP)) --begin;
    auto end = it + 1;
    while (end != kids.end() && !(ui.style(*end) & WS_GROUP)) ++end;
    return std::vector<Hwnd>(begin, end);
}

std::wstring getDlgItemText(Hwnd dialog, int id) {
    auto& ui = system();
    const Hwnd item = ui.getDlgItem(dialog, id);
    return item ? ui.getWindowText(item) : std::wstring{};
}

bool setDlgItemText(Hwnd dialog, int id, const std::wstring& text) {
    auto& ui = system();
    const Hwnd item = ui.getDlgItem(dialog, id);
    return item && ui.setWindowText(item, text);
}

void checkDlgButton(Hwnd dialog, int id, WParam state) {
    auto& ui = system();
    if (const Hwnd item = ui.getDlgItem(dialog, id)) ui.sendMessage(item, BM_SETCHECK, state, 0);
}

WParam isDlgButtonChecked(Hwnd dialog, int id) {
    auto& ui = system();
    const Hwnd item = ui.getDlgItem(dialog, id);
    return item ? static_cast<WParam>(ui.sendMessage(item, BM_GETCHECK, 0, 0)) : BST_UNCHECKED;
}

}  // namespace platform::ui
