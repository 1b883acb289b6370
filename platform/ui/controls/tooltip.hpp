#pragma once

#include "platform/ui/window_system.hpp"

#include <string>
#include <vector>

// The tooltip control: tools (windows or rectangles of a window) with their texts, given at once
// or asked for on demand with TTN_GETDISPINFO when the tip is about to show.
namespace platform::ui {

inline constexpr const wchar_t* TOOLTIPS_CLASS = L"tooltips_class32";
inline constexpr UINT TTM_ACTIVATE = WM_USER + 1;
inline constexpr UINT TTM_GETTOOLCOUNT = WM_USER + 13;
inline constexpr UINT TTM_SETMAXTIPWIDTH = WM_USER + 24;
inline constexpr UINT TTM_GETMAXTIPWIDTH = WM_USER + 25;
inline constexpr UINT TTM_ADDTOOLW = WM_USER + 50;
inline constexpr UINT TTM_DELTOOLW = WM_USER + 51;
inline constexpr UINT TTN_GETDISPINFOW = static_cast<UINT>(-530);
inline constexpr UINT TTN_NEEDTEXTW = TTN_GETDISPINFOW;
inline constexpr UINT TTF_IDISHWND = 0x0001;
inline constexpr UINT TTF_SUBCLASS = 0x0010;
inline const wchar_t* const LPSTR_TEXTCALLBACKW = reinterpret_cast<const wchar_t*>(static_cast<std::intptr_t>(-1));

struct ToolInfo {
    UINT uFlags = 0;
    Hwnd hwnd;                // the window that receives TTN_GETDISPINFO
    std::uintptr_t uId = 0;   // with TTF_IDISHWND the tool's window handle
    Rect rect;
    const wchar_t* lpszText = nullptr;  // LPSTR_TEXTCALLBACKW for text on demand
};

// TTN_GETDISPINFO: the owner answers in szText, or points lpszText at its own text, or gives a
// string id in lpszText with hinst set (resolved in the current resource module).
struct NmTtDispInfo {
    NmHdr hdr;
    const wchar_t* lpszText = nullptr;
    wchar_t szText[80] = {};
    bool hinst = false;
    UINT uFlags = 0;
    LParam lParam = 0;
};

// The text the tooltip shows for the tool at this moment (what the host shows when the pointer
// rests over it); empty when the tooltip is inactive or the tool unknown.
std::wstring tooltipText(Hwnd tooltip, std::uintptr_t tool_id);

LResult tooltipProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam);

}  // namespace platform::ui
