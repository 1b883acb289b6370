#include "platform/ui/host/input_router.hpp"

#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/edit_control.hpp"

#define XK_MISCELLANY
#define XK_LATIN1
#define XK_XKB_KEYS
#include <X11/keysymdef.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cwctype>

namespace platform::ui::host {

namespace {

struct KeyName {
    std::uint32_t keysym;
    WParam vk;
};

// Keys whose virtual-key code is not the keysym's own letter or digit.
constexpr std::array kKeys = {
    KeyName{XK_BackSpace, VK_BACK},    KeyName{XK_Tab, VK_TAB},      KeyName{XK_ISO_Left_Tab, VK_TAB},
    KeyName{XK_Return, VK_RETURN},     KeyName{XK_KP_Enter, VK_RETURN},  KeyName{XK_Escape, VK_ESCAPE},
    KeyName{XK_space, VK_SPACE},       KeyName{XK_Pause, 0x13},          KeyName{XK_Caps_Lock, 0x14},
    KeyName{XK_Prior, VK_PRIOR},       KeyName{XK_Next, VK_NEXT},        KeyName{XK_End, VK_END},
    KeyName{XK_Home, VK_HOME},         KeyName{XK_Left, VK_LEFT},        KeyName{XK_Up, VK_UP},
    KeyName{XK_Right, VK_RIGHT},       KeyName{XK_Down, VK_DOWN},        KeyName{XK_Print, 0x2C},
    KeyName{XK_Insert, 0x2D},          KeyName{XK_Delete, VK_DELETE},    KeyName{XK_Shift_L, VK_SHIFT},
    KeyName{XK_Shift_R, VK_SHIFT},     KeyName{XK_Control_L, VK_CONTROL}, KeyName{XK_Control_R, VK_CONTROL},
    KeyName{XK_Alt_L, VK_MENU},        KeyName{XK_Alt_R, VK_MENU},       KeyName{XK_Super_L, 0x5B},
    KeyName{XK_Super_R, 0x5C},         KeyName{XK_Menu, 0x5D},           KeyName{XK_KP_Multiply, 0x6A},
    KeyName{XK_KP_Add, 0x6B},          KeyName{XK_KP_Subtract, 0x6D},    KeyName{XK_KP_Decimal, 0x6E},
    KeyName{XK_KP_Divide, 0x6F},       KeyName{XK_Num_Lock, 0x90},       KeyName{XK_Scroll_Lock, 0x91},
    KeyName{XK_semicolon, 0xBA},       KeyName{XK_equal, 0xBB},          KeyName{XK_comma, 0xBC},
    KeyName{XK_minus, 0xBD},           KeyName{XK_period, 0xBE},         KeyName{XK_slash, 0xBF},
    KeyName{XK_grave, 0xC0},           KeyName{XK_bracketleft, 0xDB},    KeyName{XK_backslash, 0xDC},
    KeyName{XK_bracketright, 0xDD},    KeyName{XK_apostrophe, 0xDE},
};

// Linux input codes (X key code - 8) of the keys that have an E0-prefixed set 1 scan code; the
// codes up to 88 are the set 1 scan codes themselves.
struct ExtendedKey {
    std::uint32_t evdev;
    std::uint8_t scan;
};
constexpr std::array kExtendedKeys = {
    ExtendedKey{96, 0x1C},  ExtendedKey{97, 0x1D},  ExtendedKey{98, 0x35},  ExtendedKey{100, 0x38},
    ExtendedKey{102, 0x47}, ExtendedKey{103, 0x48}, ExtendedKey{104, 0x49}, ExtendedKey{105, 0x4B},
    ExtendedKey{106, 0x4D}, ExtendedKey{107, 0x4F}, ExtendedKey{108, 0x50}, ExtendedKey{109, 0x51},
    ExtendedKey{110, 0x52}, ExtendedKey{111, 0x53}, ExtendedKey{125, 0x5B}, ExtendedKey{126, 0x5C},
    ExtendedKey{127, 0x5D},
};
constexpr std::uint32_t kLastPlainEvdev = 88;

bool isTransparent(WindowSystem& ui, Hwnd hwnd) {
    const std::wstring name = ui.className(hwnd);
    const DWORD style = ui.style(hwnd);
    auto same = [&](const wchar_t* other) {
        const std::wstring b(other);
        return name.size() == b.size() && std::equal(name.begin(), name.end(), b.begin(), [](wchar_t x, wchar_t y) {
                   return std::towlower(x) == std::towlower(y);
               });
    };
    if (same(WC_STATIC)) return (style & SS_NOTIFY) == 0;
    if (same(L"BUTTON")) return (style & BS_TYPEMASK) == BS_GROUPBOX;
    return false;
}

LParam clientLParam(WindowSystem& ui, Hwnd hwnd, Point screen) {
    const Point p = ui.screenToClient(hwnd, screen);
    return makeLParam(static_cast<std::uint16_t>(static_cast<std::int16_t>(p.x)),
                      static_cast<std::uint16_t>(static_cast<std::int16_t>(p.y)));
}

WParam buttonFlag(MouseButton button) {
    switch (button) {
        case MouseButton::Left: return MK_LBUTTON;
        case MouseButton::Middle: return MK_MBUTTON;
        case MouseButton::Right: return MK_RBUTTON;
    }
    return 0;
}

UINT buttonMessage(MouseButton button, ButtonAction action, bool double_click) {
    static constexpr UINT kMessages[3][3] = {
        {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_LBUTTONUP},
        {WM_MBUTTONDOWN, WM_MBUTTONDBLCLK, WM_MBUTTONUP},
        {WM_RBUTTONDOWN, WM_RBUTTONDBLCLK, WM_RBUTTONUP},
    };
    const int column = action == ButtonAction::Release ? 2 : (double_click ? 1 : 0);
    return kMessages[static_cast<int>(button)][column];
}

}  // namespace

WParam virtualKeyFromKeysym(std::uint32_t keysym) {
    if (keysym >= XK_a && keysym <= XK_z) return keysym - XK_a + 'A';
    if ((keysym >= XK_A && keysym <= XK_Z) || (keysym >= XK_0 && keysym <= XK_9)) return keysym;
    if (keysym >= XK_F1 && keysym <= XK_F24) return 0x70 + (keysym - XK_F1);
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return 0x60 + (keysym - XK_KP_0);
    for (const auto& key : kKeys) {
        if (key.keysym == keysym) return key.vk;
    }
    return 0;
}

ScanCode scanCodeFromKeycode(std::uint32_t keycode) {
    if (keycode < 8) return {};
    const std::uint32_t evdev = keycode - 8;
    for (const auto& key : kExtendedKeys) {
        if (key.evdev == evdev) return ScanCode{key.scan, true};
    }
    if (evdev <= kLastPlainEvdev) return ScanCode{static_cast<std::uint8_t>(evdev), false};
    return {};
}

WParam mouseKeyFlags(unsigned state) {
    WParam flags = 0;
    if (state & kButton1Mask) flags |= MK_LBUTTON;
    if (state & kButton2Mask) flags |= MK_MBUTTON;
    if (state & kButton3Mask) flags |= MK_RBUTTON;
    if (state & kShiftMask) flags |= MK_SHIFT;
    if (state & kControlMask) flags |= MK_CONTROL;
    return flags;
}

LParam keyLParam(const KeyEvent& event) {
    const ScanCode scan = scanCodeFromKeycode(event.keycode);
    std::uint32_t bits = 1;  // repeat count: one per message, as X reports each repeat
    bits |= static_cast<std::uint32_t>(scan.code) << 16;
    if (scan.extended) bits |= 1u << 24;
    if ((event.state & kAltMask) && virtualKeyFromKeysym(event.keysym) != VK_MENU) bits |= 1u << 29;
    if (!event.down || event.repeat) bits |= 1u << 30;  // the key was down before
    if (!event.down) bits |= 1u << 31;                  // transition: being released
    return static_cast<LParam>(bits);
}

wchar_t characterOf(const KeyEvent& event) {
    if (!event.down) return 0;
    switch (virtualKeyFromKeysym(event.keysym)) {
        case VK_RETURN: return L'\r';
        case VK_TAB: return L'\t';
        case VK_ESCAPE: return 0x1B;
        case VK_BACK: return L'\b';
        default: break;
    }
    if (event.state & kControlMask) {
        const WParam vk = virtualKeyFromKeysym(event.keysym);
        if (vk >= 'A' && vk <= 'Z') return static_cast<wchar_t>(vk - 'A' + 1);
        return 0;
    }
    // The model's texts hold one code point per character, so no surrogate pairs are needed.
    if (event.text < 0x20 || event.text == 0x7F || event.text > 0x10FFFF) return 0;
    return static_cast<wchar_t>(event.text);
}

Hwnd InputRouter::windowFromPoint(Hwnd top, Point screen) const {
    if (!ui_.isWindowVisible(top) || !ui_.getWindowRect(top).contains(screen)) return {};
    Hwnd found = top;
    for (bool deeper = true; deeper;) {
        deeper = false;
        for (Hwnd child : ui_.children(found)) {
            if (!ui_.isWindowVisible(child) || !ui_.getWindowRect(child).contains(screen)) continue;
            if (isTransparent(ui_, child)) continue;
            found = child;
            deeper = true;
            break;
        }
    }
    return found;
}

PointerTarget InputRouter::route(Hwnd top, Point screen, Hwnd& target) {
    target = ui_.getCapture();
    if (target) return PointerTarget::Client;
    target = windowFromPoint(top, screen);
    if (!target) return PointerTarget::Dropped;
    if (target == top) {
        const Rect client = ui_.getClientRect(top);
        const Point origin = ui_.clientToScreen(top, Point{0, 0});
        const Rect on_screen{origin.x, origin.y, origin.x + client.width(), origin.y + client.height()};
        if (!on_screen.contains(screen)) {
            target = {};
            return ui_.isWindowEnabled(top) ? PointerTarget::Caption : PointerTarget::Dropped;
        }
    }
    // A disabled window, or one inside a disabled parent (an owner behind a modal dialog), takes no input.
    for (Hwnd w = target; w; w = (ui_.style(w) & WS_CHILD) ? ui_.getParent(w) : Hwnd{}) {
        if (!ui_.isWindowEnabled(w)) {
            target = {};
            return PointerTarget::Dropped;
        }
    }
    return PointerTarget::Client;
}

PointerTarget InputRouter::routeAndTrack(Hwnd top, Point screen, Hwnd& target) {
    const PointerTarget where = route(top, screen, target);
    ui_.setPointerWindow(where == PointerTarget::Client ? target : Hwnd{});
    return where;
}

void InputRouter::leave(Point screen) {
    ui_.followPointer(screen);
    ui_.setPointerWindow({});
}

PointerTarget InputRouter::button(Hwnd top, Point screen, MouseButton button, ButtonAction action, unsigned state,
                                  std::uint32_t time) {
    ui_.followPointer(screen);
    Hwnd target;
    const PointerTarget where = routeAndTrack(top, screen, target);
    if (where != PointerTarget::Client) return where;
    if (action != ButtonAction::Release && ui_.getActiveWindow() != top && ui_.isOwnThread(top)) {
        ui_.setActiveWindow(top);
    }
    WParam flags = mouseKeyFlags(state);
    if (action == ButtonAction::Release) {
        flags &= ~buttonFlag(button);
    } else {
        flags |= buttonFlag(button);
    }
    // The model keeps no class styles, so every window is treated as a CS_DBLCLKS one: the
    // controls that care (lists, headers, buttons, notifying statics) are such classes on Windows.
    bool double_click = false;
    if (action == ButtonAction::Press) {
        const int half_x = ui_.getSystemMetrics(SM_CXDOUBLECLK) / 2;
        const int half_y = ui_.getSystemMetrics(SM_CYDOUBLECLK) / 2;
        double_click = last_press_ && last_press_->target == target && last_press_->button == button &&
                       time - last_press_->time <= ui_.getDoubleClickTime() &&
                       std::abs(screen.x - last_press_->at.x) <= half_x && std::abs(screen.y - last_press_->at.y) <= half_y;
        // A third press starts over, as on Windows.
        if (double_click) {
            last_press_.reset();
        } else {
            last_press_ = Press{target, button, time, screen};
        }
    }
    ui_.postMessage(target, buttonMessage(button, action, double_click), flags, clientLParam(ui_, target, screen));
    return where;
}

PointerTarget InputRouter::move(Hwnd top, Point screen, unsigned state) {
    ui_.followPointer(screen);
    Hwnd target;
    const PointerTarget where = routeAndTrack(top, screen, target);
    if (where != PointerTarget::Client) return where;
    ui_.postMessage(target, WM_MOUSEMOVE, mouseKeyFlags(state), clientLParam(ui_, target, screen));
    return where;
}

PointerTarget InputRouter::wheel(Hwnd top, Point screen, int steps, bool horizontal, unsigned state) {
    ui_.followPointer(screen);
    Hwnd target;
    const PointerTarget where = routeAndTrack(top, screen, target);
    if (where != PointerTarget::Client || steps == 0) return where;
    const auto delta = static_cast<std::int16_t>(std::clamp(steps * WHEEL_DELTA, -32768, 32767));
    const WParam wparam = makeWParam(static_cast<std::uint16_t>(mouseKeyFlags(state)), static_cast<std::uint16_t>(delta));
    // The wheel's lParam carries screen coordinates, unlike the other mouse messages.
    const LParam lparam = makeLParam(static_cast<std::uint16_t>(static_cast<std::int16_t>(screen.x)),
                                     static_cast<std::uint16_t>(static_cast<std::int16_t>(screen.y)));
    ui_.postMessage(target, horizontal ? WM_MOUSEHWHEEL : WM_MOUSEWHEEL, wparam, lparam);
    return where;
}

bool InputRouter::key(const KeyEvent& event) {
    const WParam vk = virtualKeyFromKeysym(event.keysym);
    if (vk) setKeyPressed(vk, event.down);
    Hwnd target = ui_.getFocus();
    if (!target) target = ui_.getActiveWindow();
    const wchar_t c = characterOf(event);
    if (!target || (vk == 0 && c == 0)) return false;
    // With Alt held (and no Ctrl, which makes AltGr) keys are system keys, as is Alt itself.
    const bool alt = (event.state & kAltMask) && !(event.state & kControlMask);
    const bool system_key = alt || vk == VK_MENU;
    const UINT message = event.down ? (system_key ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system_key ? WM_SYSKEYUP : WM_KEYUP);
    // A key of another layout that Windows would name with a code of its own still types.
    if (vk) ui_.postMessage(target, message, vk, keyLParam(event));
    if (c) {
        ui_.postMessage(target, system_key ? WM_SYSCHAR : WM_CHAR, static_cast<WParam>(c), keyLParam(event));
    }
    return true;
}

}  // namespace platform::ui::host
