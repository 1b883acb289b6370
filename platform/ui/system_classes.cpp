#include "platform/ui/system_classes.hpp"

#include "platform/ui/dialog_manager.hpp"

#include <map>
#include <mutex>

namespace platform::ui {

namespace {

std::mutex g_button_mutex;
std::map<Hwnd, ButtonState> g_button_states;

void notifyParent(Hwnd hwnd, UINT code) {
    auto& ui = system();
    const Hwnd parent = ui.getParent(hwnd);
    if (!parent) return;
    const auto id = static_cast<std::uint16_t>(ui.getDlgCtrlID(hwnd));
    ui.sendMessage(parent, WM_COMMAND, makeWParam(id, static_cast<std::uint16_t>(code)), hwnd.toLParam());
}

LResult buttonProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    auto& ui = system();
    switch (message) {
        case BM_GETCHECK: {
            std::lock_guard lock(g_button_mutex);
            auto it = g_button_states.find(hwnd);
            return it == g_button_states.end() ? BST_UNCHECKED : static_cast<LResult>(it->second.check);
        }
        case BM_SETCHECK: {
            std::lock_guard lock(g_button_mutex);
            g_button_states[hwnd].check = wparam;
            return 0;
        }
        // One image at a time, of either kind; the caller keeps owning it and gets the one it
        // replaced back to delete.
        case BM_SETIMAGE: {
            if (wparam != IMAGE_ICON && wparam != IMAGE_BITMAP) return 0;
            std::lock_guard lock(g_button_mutex);
            ButtonState& state = g_button_states[hwnd];
            const auto previous = static_cast<LResult>(state.image);
            state.image_type = wparam;
            state.image = static_cast<std::uintptr_t>(lparam);
            return previous;
        }
        case BM_GETIMAGE: {
            std::lock_guard lock(g_button_mutex);
            auto it = g_button_states.find(hwnd);
            if (it == g_button_states.end() || it->second.image_type != wparam) return 0;
            return static_cast<LResult>(it->second.image);
        }
        // A press captures the pointer so that only a release over the same button clicks it.
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            ui.setFocus(hwnd);
            ui.setCapture(hwnd);
            return 0;
        case WM_LBUTTONUP: {
            if (ui.getCapture() != hwnd) return 0;
            ui.releaseCapture();
            const Point at{static_cast<std::int16_t>(loWord(static_cast<std::uintptr_t>(lparam))),
                           static_cast<std::int16_t>(hiWord(static_cast<std::uintptr_t>(lparam)))};
            if (ui.getClientRect(hwnd).contains(at)) ui.sendMessage(hwnd, BM_CLICK, 0, 0);
            return 0;
        }
        case BM_CLICK: {
            if (!ui.isWindowEnabled(hwnd)) return 0;
            const DWORD kind = ui.style(hwnd) & BS_TYPEMASK;
            if (kind == BS_AUTOCHECKBOX) {
                const auto state = ui.sendMessage(hwnd, BM_GETCHECK, 0, 0);
                ui.sendMessage(hwnd, BM_SETCHECK, state == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
            } else if (kind == BS_AUTORADIOBUTTON) {
                ui.sendMessage(hwnd, BM_SETCHECK, BST_CHECKED, 0);
                for (Hwnd sibling : dialogGroup(hwnd)) {
                    if (sibling != hwnd && (ui.style(sibling) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
                        ui.sendMessage(sibling, BM_SETCHECK, BST_UNCHECKED, 0);
                    }
                }
            }
            notifyParent(hwnd, BN_CLICKED);
            return 0;
        }
        case WM_NCDESTROY: {
            std::lock_guard lock(g_button_mutex);
            g_button_states.erase(hwnd);
            break;
        }
        default: break;
    }
    return ui.defWindowProc(hwnd, message, wparam, lparam);
}

LResult editProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    auto& ui = system();
    switch (message) {
        case WM_SETTEXT: {
            const LResult result = ui.defWindowProc(hwnd, message, wparam, lparam);
            notifyParent(hwnd, EN_CHANGE);
            return result;
        }
        case WM_CHAR: {
            const DWORD style = ui.style(hwnd);
            if (style & ES_READONLY) return 0;
            std::wstring text = ui.getWindowText(hwnd);
            const auto c = static_cast<wchar_t>(wparam);
            if (c == L'\b') {
                if (text.empty()) return 0;
                text.pop_back();
            } else {
                // A number-only edit refuses anything but digits, as Windows does.
                if ((style & ES_NUMBER) && (c < L'0' || c > L'9')) return 0;
                if (c < L' ') return 0;
                text += c;
            }
            ui.defWindowProc(hwnd, WM_SETTEXT, 0, reinterpret_cast<LParam>(text.c_str()));
            notifyParent(hwnd, EN_CHANGE);
            return 0;
        }
        case EM_SETREADONLY:
            ui.setWindowLongPtr(hwnd, GWL_STYLE,
                                static_cast<LParam>(wparam ? (ui.style(hwnd) | ES_READONLY) : (ui.style(hwnd) & ~ES_READONLY)));
            return 1;
        case WM_SETFOCUS: notifyParent(hwnd, EN_SETFOCUS); return 0;
        case WM_KILLFOCUS: notifyParent(hwnd, EN_KILLFOCUS); return 0;
        default: return ui.defWindowProc(hwnd, message, wparam, lparam);
    }
}

}  // namespace

ButtonState buttonState(Hwnd hwnd) {
    std::lock_guard lock(g_button_mutex);
    auto it = g_button_states.find(hwnd);
    return it == g_button_states.end() ? ButtonState{} : it->second;
}

std::vector<WindowClass> systemClasses() {
    return {
        WindowClass{L"STATIC", &WindowSystem::defaultProc, 0, 0},
        WindowClass{L"BUTTON", &buttonProc, 0, 0},
        WindowClass{L"EDIT", &editProc, 0, 0},
        WindowClass{kDialogClass, &defDlgProc, 0, 0},
    };
}

}  // namespace platform::ui
