#pragma once

#include <cstdint>
#include <string>

// The plain value types of the window model, shaped like their Windows counterparts so that code
// written against the Windows user interface reads the same here.
namespace platform::ui {

using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;
using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using ColorRef = std::uint32_t;
// A pointer shape (HCURSOR): none, or a system cursor as LoadCursor(NULL, id) gives it (the host
// shows the X cursor of the same role).
using HCursor = std::uintptr_t;
inline constexpr HCursor kNoCursor = 0;
inline constexpr HCursor IDC_ARROW = 32512;
inline constexpr HCursor IDC_NO = 32648;
// LoadCursor(NULL, id): kNoCursor for an id this layer does not know.
inline constexpr HCursor loadCursor(HCursor id) { return id == IDC_ARROW || id == IDC_NO ? id : kNoCursor; }

// A window handle: a slot of the process's window table plus a generation, so a stale handle
// of a destroyed window never reaches the window that took its slot. 0 is no window.
struct Hwnd {
    std::uint32_t value = 0;

    explicit operator bool() const { return value != 0; }
    friend bool operator==(Hwnd, Hwnd) = default;
    friend auto operator<=>(Hwnd, Hwnd) = default;

    LParam toLParam() const { return static_cast<LParam>(value); }
    static Hwnd fromLParam(LParam l) { return Hwnd{static_cast<std::uint32_t>(l)}; }
    WParam toWParam() const { return static_cast<WParam>(value); }
    static Hwnd fromWParam(WParam w) { return Hwnd{static_cast<std::uint32_t>(w)}; }
};

// The place of a window in SetWindowPos's z-order argument.
inline constexpr Hwnd HWND_TOP{0};
inline constexpr Hwnd HWND_BOTTOM{1};
inline constexpr Hwnd HWND_TOPMOST{0xFFFFFFFFu};
inline constexpr Hwnd HWND_NOTOPMOST{0xFFFFFFFEu};
// PostMessage to every top-level window (of this process: registered message numbers are
// per process here, so a broadcast does not leave it). No real handle has this value.
inline constexpr Hwnd HWND_BROADCAST{0xFFFFu};

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    int cx = 0;
    int cy = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool isEmpty() const { return right <= left || bottom <= top; }
    bool contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    void offset(int dx, int dy) { left += dx; right += dx; top += dy; bottom += dy; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

Rect intersect(const Rect& a, const Rect& b);

// The message record of GetMessage and PeekMessage.
struct Msg {
    Hwnd hwnd;
    UINT message = 0;
    WParam wParam = 0;
    LParam lParam = 0;
    std::uint32_t time = 0;
    Point pt;
};

inline constexpr std::uint16_t loWord(std::uintptr_t v) { return static_cast<std::uint16_t>(v & 0xFFFF); }
inline constexpr std::uint16_t hiWord(std::uintptr_t v) { return static_cast<std::uint16_t>((v >> 16) & 0xFFFF); }
// GET_X_LPARAM / GET_Y_LPARAM: a point packed in a mouse message's lParam, signed.
inline constexpr Point pointFromLParam(LParam lparam) {
    return Point{static_cast<std::int16_t>(loWord(static_cast<std::uintptr_t>(lparam))),
                 static_cast<std::int16_t>(hiWord(static_cast<std::uintptr_t>(lparam)))};
}
inline constexpr LParam makeLParam(std::uint16_t lo, std::uint16_t hi) {
    return static_cast<LParam>(static_cast<std::uint32_t>(lo) | (static_cast<std::uint32_t>(hi) << 16));
}
inline constexpr WParam makeWParam(std::uint16_t lo, std::uint16_t hi) {
    return static_cast<WParam>(static_cast<std::uint32_t>(lo) | (static_cast<std::uint32_t>(hi) << 16));
}
// MulDiv: value * numerator / denominator rounded half away from zero; -1 for a zero denominator.
int mulDiv(int value, int numerator, int denominator);

// Pointed to by lParam of WM_NCCREATE and WM_CREATE.
struct CreateStruct {
    void* lpCreateParams = nullptr;
    Hwnd hwndParent;
    std::intptr_t hMenu = 0;  // the control id of a child window
    int cy = 0;
    int cx = 0;
    int y = 0;
    int x = 0;
    DWORD style = 0;
    std::wstring lpszName;
    std::wstring lpszClass;
    DWORD dwExStyle = 0;
};

// Pointed to by lParam of WM_COPYDATA. lpData is the sender's memory (or, from another process,
// a buffer of this process) and is valid only during the call: the receiver copies what it keeps.
struct CopyDataStruct {
    std::uintptr_t dwData = 0;
    DWORD cbData = 0;
    const void* lpData = nullptr;
};

// Pointed to by lParam of WM_WINDOWPOSCHANGING and WM_WINDOWPOSCHANGED.
struct WindowPos {
    Hwnd hwnd;
    Hwnd hwndInsertAfter;
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    UINT flags = 0;
};

// The header of WM_NOTIFY, pointed to by its lParam.
struct NmHdr {
    Hwnd hwndFrom;
    std::uintptr_t idFrom = 0;
    UINT code = 0;
};

}  // namespace platform::ui
