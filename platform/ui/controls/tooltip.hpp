#pragma once

#include "platform/ui/window_system.hpp"

#include "platform/ui/controls/font.hpp"

#include <functional>
#include <string>
#include <vector>

// The tooltip control: tools (windows or rectangles of a window) with their texts, given at once
// or asked for on demand with TTN_GETDISPINFO when the tip is about to show. The owner relays the
// mouse and key messages of its tools (TTM_RELAYEVENT); once the pointer has rested on a tool for
// the hover delay the control itself shows, as a topmost popup near the pointer named after its
// text, and hides when the pointer leaves the tool, on a click or on a key.
namespace platform::ui {

inline constexpr const wchar_t* TOOLTIPS_CLASS = L"tooltips_class32";
// Without this style the tip shows its text as DrawText does a caption: "&&" as one "&", other
// "&" dropped; with it, as it stands.
inline constexpr DWORD TTS_NOPREFIX = 0x02;
inline constexpr UINT TTM_ACTIVATE = WM_USER + 1;
inline constexpr UINT TTM_RELAYEVENT = WM_USER + 7;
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

// Measures a tip's text in a font, broken into lines no wider than max_width pixels (no limit when
// negative). The renderer installs the measure of the faces it draws with; without one a text is
// measured in the dialog font's average character cells at 96 DPI, scaled.
using TipTextMeasure = std::function<Size(const std::wstring& text, const LogFont& font, int max_width, unsigned dpi)>;
void setTipTextMeasure(TipTextMeasure measure);

// The hover delay before a tip shows, and how often a shown tip checks that the pointer is still
// on its tool.
inline constexpr unsigned kTipInitialDelayMs = 500;
inline constexpr unsigned kTipWatchMs = 100;

// The messages an owner relays to its tooltip control (TTM_RELAYEVENT): key-down, system
// key-down, the mouse's moves and buttons.
bool isRelayedToTooltip(UINT message);

LResult tooltipProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam);

}  // namespace platform::ui
