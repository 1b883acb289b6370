#pragma once

#include "core/result.hpp"
#include "platform/root.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace platform {

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Point&) const = default;
};

// A Windows RECT: right and bottom are exclusive.
struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    bool operator==(const Rect&) const = default;
};

struct Monitor {
    Rect rect;
    Rect work_area;
    bool primary = false;
    int dpi = 96;  // effective DPI; windows scale by dpi / 96
    bool operator==(const Monitor&) const = default;
};

// SendInput's MOUSEINPUT and KEYBDINPUT, with the flags the system uses.
struct MouseInput {
    static constexpr std::uint32_t MOUSEEVENTF_MOVE = 0x0001;
    static constexpr std::uint32_t MOUSEEVENTF_LEFTDOWN = 0x0002;
    static constexpr std::uint32_t MOUSEEVENTF_LEFTUP = 0x0004;
    static constexpr std::uint32_t MOUSEEVENTF_RIGHTDOWN = 0x0008;
    static constexpr std::uint32_t MOUSEEVENTF_RIGHTUP = 0x0010;
    static constexpr std::uint32_t MOUSEEVENTF_MIDDLEDOWN = 0x0020;
    static constexpr std::uint32_t MOUSEEVENTF_MIDDLEUP = 0x0040;
    static constexpr std::uint32_t MOUSEEVENTF_XDOWN = 0x0080;
    static constexpr std::uint32_t MOUSEEVENTF_XUP = 0x0100;
    static constexpr std::uint32_t MOUSEEVENTF_WHEEL = 0x0800;
    static constexpr std::uint32_t MOUSEEVENTF_HWHEEL = 0x1000;
    static constexpr std::uint32_t MOUSEEVENTF_VIRTUALDESK = 0x4000;
    static constexpr std::uint32_t MOUSEEVENTF_ABSOLUTE = 0x8000;

    std::int32_t dx = 0;
    std::int32_t dy = 0;
    std::uint32_t mouse_data = 0;  // wheel delta, or XBUTTON1 (1) / XBUTTON2 (2)
    std::uint32_t flags = 0;
    std::uint32_t extra_information = 0;
    bool operator==(const MouseInput&) const = default;
};

struct KeyboardInput {
    static constexpr std::uint32_t KEYEVENTF_EXTENDEDKEY = 0x0001;
    static constexpr std::uint32_t KEYEVENTF_KEYUP = 0x0002;
    static constexpr std::uint32_t KEYEVENTF_UNICODE = 0x0004;
    static constexpr std::uint32_t KEYEVENTF_SCANCODE = 0x0008;

    std::uint16_t vk = 0;
    std::uint16_t scan = 0;
    std::uint32_t flags = 0;
    std::uint32_t extra_information = 0;
    bool operator==(const KeyboardInput&) const = default;
};

using Input = std::variant<MouseInput, KeyboardInput>;

// Virtual-key codes the desktop keeps state for.
inline constexpr std::uint8_t VK_LBUTTON = 0x01;
inline constexpr std::uint8_t VK_RBUTTON = 0x02;
inline constexpr std::uint8_t VK_MBUTTON = 0x04;
inline constexpr std::uint8_t VK_XBUTTON1 = 0x05;
inline constexpr std::uint8_t VK_XBUTTON2 = 0x06;
inline constexpr std::uint8_t VK_CAPITAL = 0x14;
inline constexpr std::uint8_t VK_NUMLOCK = 0x90;
inline constexpr std::uint8_t VK_SCROLL = 0x91;

// Absolute SendInput coordinates: 0..65535 over a span of pixels, the first pixel at 0 and the
// last at 65535.
std::int32_t normalizedToPixel(std::int32_t normalized, std::int32_t start, std::int32_t length);
std::int32_t pixelToNormalized(std::int32_t pixel, std::int32_t start, std::int32_t length);

// The interactive desktop of the session: monitors, the cursor and its clip rectangle, synthetic
// input and key state, and which desktop (the user's "Default" or the secure "Winlogon") takes the
// input. The cursor always lies inside the clip rectangle and on a monitor. Any thread may call.
class Desktop {
public:
    enum class Fallback { none, nearest, primary };  // MONITOR_DEFAULTTONULL / NEAREST / PRIMARY

    virtual ~Desktop() = default;

    virtual std::vector<Monitor> monitors() const = 0;
    // The bounding rectangle of all monitors (SM_XVIRTUALSCREEN...).
    virtual Rect virtualScreen() const = 0;
    virtual std::optional<Monitor> monitorFromPoint(Point point, Fallback fallback) const = 0;
    virtual std::optional<Monitor> monitorFromRect(const Rect& rect, Fallback fallback) const = 0;

    virtual Point cursor() const = 0;
    // SetCursorPos: the point is moved inside the clip rectangle and onto a monitor.
    virtual void setCursor(Point point) = 0;
    // ClipCursor; nothing frees the cursor. The rectangle is cut to the virtual screen.
    virtual void clip(std::optional<Rect> rect) = 0;
    // GetClipCursor: the virtual screen when the cursor is free.
    virtual Rect clipRect() const = 0;

    // SendInput: the events happen in order; returns how many were inserted.
    virtual std::uint32_t sendInput(std::span<const Input> inputs) = 0;
    // GetAsyncKeyState's down bit and GetKeyState's toggle bit.
    virtual bool keyDown(std::uint8_t vk) const = 0;
    virtual bool toggled(std::uint8_t vk) const = 0;

    // UOI_NAME of the input desktop: "Default" or "Winlogon".
    virtual std::string inputDesktopName() const = 0;
    // GetSystemMetrics(SM_DIGITIZER) is not 0: a pen or touch screen can take the keyboard focus.
    virtual bool hasDigitizer() const = 0;
};

}  // namespace platform
