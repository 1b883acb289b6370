#pragma once

#include "platform/ui/window_system.hpp"

#include <string>
#include <vector>

// The header control of report lists: columns with widths, resized by dragging a divider (which
// the parent may refuse at HDN_BEGINTRACK) or by double-clicking it.
namespace platform::ui {

inline constexpr const wchar_t* WC_HEADER = L"SysHeader32";
inline constexpr UINT HDM_GETITEMCOUNT = 0x1200;
inline constexpr UINT HDM_INSERTITEMW = 0x120A;
inline constexpr UINT HDM_GETITEMW = 0x120B;
inline constexpr UINT HDM_SETITEMW = 0x120C;
inline constexpr UINT HDN_ITEMCHANGINGW = static_cast<UINT>(-320);
inline constexpr UINT HDN_ITEMCHANGEDW = static_cast<UINT>(-321);
inline constexpr UINT HDN_DIVIDERDBLCLICKW = static_cast<UINT>(-325);
inline constexpr UINT HDN_BEGINTRACKW = static_cast<UINT>(-326);
inline constexpr UINT HDN_ENDTRACKW = static_cast<UINT>(-327);
inline constexpr UINT HDN_TRACKW = static_cast<UINT>(-328);
inline constexpr UINT HDI_WIDTH = 0x1;
inline constexpr UINT HDI_TEXT = 0x2;

struct HdItem {
    UINT mask = 0;
    int cxy = 0;
    const wchar_t* pszText = nullptr;
};
struct NmHeader {
    NmHdr hdr;
    int iItem = -1;
    int iButton = 0;
    HdItem* pitem = nullptr;
};

struct HeaderColumn {
    std::wstring text;
    int width = 0;
};
struct HeaderState {
    std::vector<HeaderColumn> columns;
    int tracking = -1;  // the column whose divider is dragged
    int track_start_x = 0;
    int track_start_width = 0;
};
const HeaderState* headerState(Hwnd hwnd);

LResult headerProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam);

}  // namespace platform::ui
