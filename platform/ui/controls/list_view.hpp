#pragma once

#include "platform/ui/controls/image_list.hpp"
#include "platform/ui/window_system.hpp"

#include <string>
#include <vector>

// The list view in icon and report mode: items with text, picture, state and data, columns,
// image lists, selection by mouse and keyboard, hit tests, item rectangles and drag images, and
// label editing in an edit control (LVM_EDITLABEL, or a click on the focused item's label with
// LVS_EDITLABELS): LVN_BEGINLABELEDIT (the parent refuses with TRUE), Enter or losing the focus
// ends it with the text, Escape without; LVN_ENDLABELEDIT's TRUE keeps the new text.
namespace platform::ui {

inline constexpr UINT LVM_GETIMAGELIST = 0x1002;
inline constexpr UINT LVM_SETIMAGELIST = 0x1003;
inline constexpr UINT LVM_GETITEMCOUNT = 0x1004;
inline constexpr UINT LVM_DELETEITEM = 0x1008;
inline constexpr UINT LVM_DELETEALLITEMS = 0x1009;
inline constexpr UINT LVM_GETNEXTITEM = 0x100C;
inline constexpr UINT LVM_GETITEMRECT = 0x100E;
inline constexpr UINT LVM_GETEDITCONTROL = 0x1018;
inline constexpr UINT LVM_HITTEST = 0x1012;
inline constexpr UINT LVM_GETCOLUMNWIDTH = 0x101D;
inline constexpr UINT LVM_SETCOLUMNWIDTH = 0x101E;
inline constexpr UINT LVM_CREATEDRAGIMAGE = 0x1021;
inline constexpr UINT LVM_SETITEMSTATE = 0x102B;
inline constexpr UINT LVM_GETITEMSTATE = 0x102C;
inline constexpr UINT LVM_SETICONSPACING = 0x1035;
inline constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = 0x1036;
inline constexpr UINT LVM_GETEXTENDEDLISTVIEWSTYLE = 0x1037;
inline constexpr UINT LVM_GETITEMW = 0x104B;
inline constexpr UINT LVM_SETITEMW = 0x104C;
inline constexpr UINT LVM_INSERTITEMW = 0x104D;
inline constexpr UINT LVM_FINDITEMW = 0x1053;
inline constexpr UINT LVM_INSERTCOLUMNW = 0x1061;
inline constexpr UINT LVM_GETITEMTEXTW = 0x1073;
inline constexpr UINT LVM_SETITEMTEXTW = 0x1074;
inline constexpr UINT LVM_EDITLABELW = 0x1076;
inline constexpr UINT LVM_SETBKIMAGEW = 0x108A;
inline constexpr UINT LVM_GETBKIMAGEW = 0x108B;
inline constexpr UINT LVBKIF_SOURCE_HBITMAP = 0x00000001;
inline constexpr UINT LVBKIF_TYPE_WATERMARK = 0x10000000;
inline constexpr UINT LVBKIF_FLAG_ALPHABLEND = 0x20000000;

inline constexpr UINT LVN_ITEMCHANGING = static_cast<UINT>(-100);
inline constexpr UINT LVN_ITEMCHANGED = static_cast<UINT>(-101);
inline constexpr UINT LVN_INSERTITEM = static_cast<UINT>(-102);
inline constexpr UINT LVN_DELETEITEM = static_cast<UINT>(-103);
inline constexpr UINT LVN_DELETEALLITEMS = static_cast<UINT>(-104);
inline constexpr UINT LVN_BEGINDRAG = static_cast<UINT>(-109);
inline constexpr UINT LVN_KEYDOWN = static_cast<UINT>(-155);
inline constexpr UINT LVN_BEGINLABELEDITW = static_cast<UINT>(-175);  // LVN_ENDLABELEDITW is in messages.hpp

inline constexpr UINT LVIF_TEXT = 0x1;
inline constexpr UINT LVIF_IMAGE = 0x2;
inline constexpr UINT LVIF_PARAM = 0x4;
inline constexpr UINT LVIF_STATE = 0x8;
inline constexpr UINT LVIS_FOCUSED = 0x1;
inline constexpr UINT LVIS_SELECTED = 0x2;
inline constexpr UINT LVIS_CUT = 0x4;
inline constexpr UINT LVIS_DROPHILITED = 0x8;
inline constexpr LParam LVNI_ALL = 0x0;
inline constexpr LParam LVNI_FOCUSED = 0x1;
inline constexpr LParam LVNI_SELECTED = 0x2;
inline constexpr WParam LVSIL_NORMAL = 0;
inline constexpr WParam LVSIL_SMALL = 1;
inline constexpr int LVIR_BOUNDS = 0;
inline constexpr int LVIR_ICON = 1;
inline constexpr int LVIR_LABEL = 2;
inline constexpr UINT LVHT_NOWHERE = 0x1;
inline constexpr UINT LVHT_ONITEMICON = 0x2;
inline constexpr UINT LVHT_ONITEMLABEL = 0x4;
inline constexpr UINT LVHT_ONITEM = 0xE;
inline constexpr UINT LVHT_ABOVE = 0x8;
inline constexpr UINT LVHT_BELOW = 0x10;
inline constexpr UINT LVHT_TORIGHT = 0x20;
inline constexpr UINT LVHT_TOLEFT = 0x40;
inline constexpr UINT LVFI_PARAM = 0x1;
inline constexpr UINT LVFI_STRING = 0x2;
inline constexpr DWORD LVS_REPORT = 0x1;
inline constexpr DWORD LVS_TYPEMASK = 0x3;
inline constexpr DWORD LVS_SINGLESEL = 0x4;
inline constexpr DWORD LVS_EDITLABELS = 0x200;
inline constexpr DWORD LVS_EX_BORDERSELECT = 0x8000;

struct LvItem {
    UINT mask = 0;
    int iItem = 0;
    int iSubItem = 0;
    UINT state = 0;
    UINT stateMask = 0;
    wchar_t* pszText = nullptr;  // in: the text to set; out: a buffer of cchTextMax characters
    int cchTextMax = 0;
    int iImage = 0;
    LParam lParam = 0;
};
struct LvBkImage {
    UINT ulFlags = 0;
    std::uintptr_t hbm = 0;  // an HBitmap
};
struct LvColumn {
    UINT mask = 0;
    int fmt = 0;
    int cx = 0;
    const wchar_t* pszText = nullptr;
};
struct LvHitTestInfo {
    Point pt;
    UINT flags = 0;
    int iItem = -1;
    int iSubItem = 0;
};
struct LvFindInfo {
    UINT flags = 0;
    const wchar_t* psz = nullptr;
    LParam lParam = 0;
};
struct NmListView {
    NmHdr hdr;
    int iItem = -1;
    int iSubItem = 0;
    UINT uNewState = 0;
    UINT uOldState = 0;
    UINT uChanged = 0;
    Point ptAction;
    LParam lParam = 0;
};
struct NmItemActivate {
    NmHdr hdr;
    int iItem = -1;
    int iSubItem = 0;
    UINT uNewState = 0;
    UINT uOldState = 0;
    UINT uChanged = 0;
    Point ptAction;
    LParam lParam = 0;
    UINT uKeyFlags = 0;
};
// LVN_BEGINLABELEDIT and LVN_ENDLABELEDIT; at the end pszText is null when editing was cancelled.
struct NmLvDispInfo {
    NmHdr hdr;
    LvItem item;
};
struct NmLvKeyDown {
    NmHdr hdr;
    std::uint16_t wVKey = 0;
    UINT flags = 0;
};

struct ListViewItem {
    std::wstring text;
    int image = -1;
    UINT state = 0;
    LParam data = 0;
    std::vector<std::wstring> subitems;  // the texts of columns 1 and on
};
struct ListViewColumn {
    std::wstring text;
    int width = 0;
};
struct ListViewState {
    std::vector<ListViewItem> items;
    std::vector<ListViewColumn> columns;
    HImageList normal_images = 0;
    HImageList small_images = 0;
    Size icon_spacing;  // 0 x 0: the default for the DPI
    DWORD ex_style = 0;
    // The watermark drawn at the bottom-right corner (an HBitmap the list owns), 0 for none.
    std::uintptr_t watermark = 0;
    bool watermark_alpha = false;
    // A pressed left button not yet a click or a drag.
    int pressed_item = -1;
    Point pressed_at;
    bool pressed = false;
    // The press fell on the label of the item that was already focused: its release starts
    // editing once the double-click time has passed without a second click.
    bool pressed_on_focused_label = false;
    // The label being edited and its edit control.
    Hwnd edit;
    int edit_item = -1;
};
const ListViewState* listViewState(Hwnd hwnd);

// The geometry of a list view's items in client coordinates, for the hit tests and the renderer.
Rect listViewItemRect(Hwnd hwnd, int index, int code);
int listViewLineHeight(Hwnd hwnd);

inline constexpr std::uintptr_t kLabelEditTimer = 0x4C45;

LResult listViewProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam);

}  // namespace platform::ui
