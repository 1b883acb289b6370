#pragma once

#include "platform/ui/controls/image_list.hpp"
#include "platform/ui/resources/resource_pack.hpp"
#include "platform/ui/window_system.hpp"

#include <cstdint>
#include <string>
#include <vector>

// The toolbar: a row of buttons with command ids, pictures from an image list (and a hot list
// for the button under the pointer), captions, check and check-group states, drop-down buttons,
// and the notifications a toolbar's owner hears: NM_CLICK then WM_COMMAND for a click, NM_RCLICK,
// TBN_DROPDOWN, TBN_HOTITEMCHANGE and NM_CUSTOMDRAW while it is drawn.
namespace platform::ui {

inline constexpr const wchar_t* TOOLBARCLASSNAME = L"ToolbarWindow32";

inline constexpr UINT TB_ENABLEBUTTON = WM_USER + 1;
inline constexpr UINT TB_CHECKBUTTON = WM_USER + 2;
inline constexpr UINT TB_PRESSBUTTON = WM_USER + 3;
inline constexpr UINT TB_HIDEBUTTON = WM_USER + 4;
inline constexpr UINT TB_ISBUTTONENABLED = WM_USER + 9;
inline constexpr UINT TB_ISBUTTONCHECKED = WM_USER + 10;
inline constexpr UINT TB_ISBUTTONPRESSED = WM_USER + 11;
inline constexpr UINT TB_ISBUTTONHIDDEN = WM_USER + 12;
inline constexpr UINT TB_SETSTATE = WM_USER + 17;
inline constexpr UINT TB_GETSTATE = WM_USER + 18;
inline constexpr UINT TB_DELETEBUTTON = WM_USER + 22;
inline constexpr UINT TB_GETBUTTON = WM_USER + 23;
inline constexpr UINT TB_BUTTONCOUNT = WM_USER + 24;
inline constexpr UINT TB_COMMANDTOINDEX = WM_USER + 25;
inline constexpr UINT TB_GETITEMRECT = WM_USER + 29;
inline constexpr UINT TB_BUTTONSTRUCTSIZE = WM_USER + 30;
inline constexpr UINT TB_SETBUTTONSIZE = WM_USER + 31;
inline constexpr UINT TB_SETBITMAPSIZE = WM_USER + 32;
inline constexpr UINT TB_AUTOSIZE = WM_USER + 33;
inline constexpr UINT TB_SETIMAGELIST = WM_USER + 48;
inline constexpr UINT TB_GETIMAGELIST = WM_USER + 49;
inline constexpr UINT TB_GETRECT = WM_USER + 51;
inline constexpr UINT TB_SETHOTIMAGELIST = WM_USER + 52;
inline constexpr UINT TB_GETHOTIMAGELIST = WM_USER + 53;
inline constexpr UINT TB_GETBUTTONSIZE = WM_USER + 58;
inline constexpr UINT TB_GETBUTTONINFOW = WM_USER + 63;
inline constexpr UINT TB_SETBUTTONINFOW = WM_USER + 64;
inline constexpr UINT TB_INSERTBUTTONW = WM_USER + 67;
inline constexpr UINT TB_ADDBUTTONSW = WM_USER + 68;
inline constexpr UINT TB_HITTEST = WM_USER + 69;
inline constexpr UINT TB_GETHOTITEM = WM_USER + 71;
inline constexpr UINT TB_SETHOTITEM = WM_USER + 72;
inline constexpr UINT TB_SETEXTENDEDSTYLE = WM_USER + 84;
inline constexpr UINT TB_GETEXTENDEDSTYLE = WM_USER + 85;

inline constexpr std::uint8_t TBSTATE_CHECKED = 0x01;
inline constexpr std::uint8_t TBSTATE_PRESSED = 0x02;
inline constexpr std::uint8_t TBSTATE_ENABLED = 0x04;
inline constexpr std::uint8_t TBSTATE_HIDDEN = 0x08;

inline constexpr std::uint8_t BTNS_BUTTON = 0x00;
inline constexpr std::uint8_t BTNS_SEP = 0x01;
inline constexpr std::uint8_t BTNS_CHECK = 0x02;
inline constexpr std::uint8_t BTNS_GROUP = 0x04;
inline constexpr std::uint8_t BTNS_CHECKGROUP = BTNS_CHECK | BTNS_GROUP;
inline constexpr std::uint8_t BTNS_DROPDOWN = 0x08;
inline constexpr std::uint8_t BTNS_WHOLEDROPDOWN = 0x80;

inline constexpr DWORD TBSTYLE_TOOLTIPS = 0x0100;
inline constexpr DWORD TBSTYLE_FLAT = 0x0800;
inline constexpr DWORD TBSTYLE_LIST = 0x1000;
inline constexpr DWORD TBSTYLE_EX_DRAWDDARROWS = 0x1;

inline constexpr UINT TBN_DROPDOWN = static_cast<UINT>(-710);
inline constexpr UINT TBN_HOTITEMCHANGE = static_cast<UINT>(-713);
inline constexpr LResult TBDDRET_DEFAULT = 0;

inline constexpr UINT TBIF_IMAGE = 0x01;
inline constexpr UINT TBIF_TEXT = 0x02;
inline constexpr UINT TBIF_STATE = 0x04;
inline constexpr UINT TBIF_STYLE = 0x08;
inline constexpr UINT TBIF_LPARAM = 0x10;
inline constexpr UINT TBIF_COMMAND = 0x20;
inline constexpr UINT TBIF_BYINDEX = 0x80000000;

inline constexpr DWORD HICF_MOUSE = 0x01;
inline constexpr DWORD HICF_LEAVING = 0x20;

// One button as TB_ADDBUTTONS / TB_INSERTBUTTON take it and TB_GETBUTTON gives it. The caption
// is a text pointer only (no string pool).
struct TbButton {
    int iBitmap = 0;
    int idCommand = 0;
    std::uint8_t fsState = TBSTATE_ENABLED;
    std::uint8_t fsStyle = BTNS_BUTTON;
    std::uintptr_t dwData = 0;
    const wchar_t* pszText = nullptr;
};

struct TbButtonInfo {
    UINT dwMask = 0;
    int idCommand = 0;
    int iImage = 0;
    std::uint8_t fsState = 0;
    std::uint8_t fsStyle = 0;
    LParam lParam = 0;
    wchar_t* pszText = nullptr;  // in: the caption to set; out: a buffer of cchText characters
    int cchText = 0;
};

// NM_CLICK and NM_RCLICK: the button's command (or -1 away from any button) and the point.
struct NmMouse {
    NmHdr hdr;
    std::uintptr_t dwItemSpec = 0;
    std::uintptr_t dwItemData = 0;
    Point pt;
};

struct NmToolbar {
    NmHdr hdr;
    int iItem = 0;  // the command
    TbButton tbButton;
    Rect rcButton;
};

struct NmTbHotItem {
    NmHdr hdr;
    int idOld = 0;
    int idNew = 0;
    DWORD dwFlags = 0;
};

struct ToolbarButton {
    int image = -1;
    int command = 0;
    std::uint8_t state = TBSTATE_ENABLED;
    std::uint8_t style = BTNS_BUTTON;
    std::uintptr_t data = 0;
    std::wstring text;
};

struct ToolbarState {
    std::vector<ToolbarButton> buttons;
    HImageList images = 0;
    HImageList hot_images = 0;
    Size bitmap_size;  // 0 x 0: 16 x 15 scaled to the DPI
    Size button_size;  // 0 x 0: from the pictures and captions
    DWORD ex_style = 0;
    int hot = -1;       // index of the button under the pointer
    int pressed = -1;   // index of the button the left button went down on
};
const ToolbarState* toolbarState(Hwnd hwnd);

// Button rectangles in client coordinates (empty for a hidden button), for hit tests and drawing.
Rect toolbarButtonRect(Hwnd hwnd, int index);
// The part of a drop-down button that opens its menu (empty for other buttons).
Rect toolbarDropDownRect(Hwnd hwnd, int index);

// The buttons of a toolbar resource, the images numbered in order, separators for 0.
bool loadToolbarButtons(Hwnd toolbar, const ToolbarResource& resource);

LResult toolbarProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam);

}  // namespace platform::ui
