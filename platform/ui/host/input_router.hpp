#pragma once

#include "platform/ui/window_system.hpp"

#include <cstdint>
#include <optional>

// Pointer, wheel and key input of a display turned into the window model's messages, as the
// Windows input system delivers them: mouse messages to the capture window or the window under
// the pointer with client coordinates and the key-state flags, keys to the focus window with the
// scan code and transition bits in lParam, followed by the character they type.
namespace platform::ui::host {

// The input messages and flags the model's own tables do not carry yet.
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
inline constexpr DWORD BS_GROUPBOX = 0x0007;

// X's modifier and button masks (X.h), as a display reports them with every input event.
inline constexpr unsigned kShiftMask = 1u << 0;
inline constexpr unsigned kControlMask = 1u << 2;
inline constexpr unsigned kAltMask = 1u << 3;  // Mod1
inline constexpr unsigned kButton1Mask = 1u << 8;
inline constexpr unsigned kButton2Mask = 1u << 9;
inline constexpr unsigned kButton3Mask = 1u << 10;

enum class MouseButton { Left, Middle, Right };
enum class ButtonAction { Press, Release };

// Where a pointer event went.
enum class PointerTarget {
    Client,   // a message reached a window
    Caption,  // the caption or frame of the top-level window: the host moves the window
    Dropped,  // a disabled window, or nothing under the pointer
};

struct KeyEvent {
    std::uint32_t keysym = 0;   // of the key's first level (no Shift), X keysym
    std::uint32_t keycode = 0;  // X key code (evdev code + 8)
    char32_t text = 0;          // the character the key types with the modifiers held; 0 for none
    unsigned state = 0;         // X modifier mask before the event
    bool down = true;
    bool repeat = false;        // a held key's auto-repeat
};

// Windows virtual-key code for an X keysym of the first level; 0 for a key Windows has no code for.
WParam virtualKeyFromKeysym(std::uint32_t keysym);
// Set 1 scan code and extended flag of an X key code, as lParam bits 16-24 carry them.
struct ScanCode {
    std::uint8_t code = 0;
    bool extended = false;
};
ScanCode scanCodeFromKeycode(std::uint32_t keycode);
// The MK_* flags of an X modifier mask.
WParam mouseKeyFlags(unsigned state);
// The lParam of WM_KEYDOWN / WM_KEYUP and their WM_SYS* forms.
LParam keyLParam(const KeyEvent& event);
// The WM_CHAR character of a key event: control characters for Enter, Tab, Escape, Backspace and
// Ctrl+letter; 0 when the key types nothing.
wchar_t characterOf(const KeyEvent& event);

// Runs on the thread of the windows it routes to (the host's thread); holds no state of its own
// beyond the window model's focus and capture.
class InputRouter {
public:
    explicit InputRouter(WindowSystem& ui) : ui_(ui) {}

    // The deepest visible child of `top` (or `top` itself) under a screen point; statics without
    // SS_NOTIFY and group boxes let the pointer through to their parent, as their hit test answers
    // HTTRANSPARENT. A disabled window is answered too (its messages are then dropped).
    Hwnd windowFromPoint(Hwnd top, Point screen) const;

    // `time` in milliseconds of the display's clock: a second press of the same button on the same
    // window within the double-click time and rectangle becomes WM_*BUTTONDBLCLK.
    PointerTarget button(Hwnd top, Point screen, MouseButton button, ButtonAction action, unsigned state,
                         std::uint32_t time);
    PointerTarget move(Hwnd top, Point screen, unsigned state);
    // The pointer left the display's windows of this program, for that screen point.
    void leave(Point screen);
    // `steps` wheel notches, positive away from the user (up) or to the right.
    PointerTarget wheel(Hwnd top, Point screen, int steps, bool horizontal, unsigned state);
    // To the focus window of this thread, or its active window when nothing has the focus.
    // False when no window takes keys.
    bool key(const KeyEvent& event);

private:
    // The window a pointer message goes to (the capture window first); empty unless Client. The
    // model learns which window the pointer is over, for its mouse tracking.
    PointerTarget route(Hwnd top, Point screen, Hwnd& target);
    PointerTarget routeAndTrack(Hwnd top, Point screen, Hwnd& target);

    struct Press {
        Hwnd target;
        MouseButton button = MouseButton::Left;
        std::uint32_t time = 0;
        Point at;
    };
    WindowSystem& ui_;
    std::optional<Press> last_press_;
};

}  // namespace platform::ui::host
