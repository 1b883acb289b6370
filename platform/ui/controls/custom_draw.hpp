#pragma once

#include "platform/ui/controls/font.hpp"
#include "platform/ui/window_system.hpp"

#include <cstdint>
#include <string>

// Custom draw: while a list view or a toolbar is drawn, its parent hears NM_CUSTOMDRAW at each
// stage and may change colours, draw an item or a cell itself, or skip the control's own
// drawing, by what it answers. The drawing surface is a small device context that the renderer
// implements; positions are in the control's client coordinates.
namespace platform::ui {

// Colours as Windows keeps them: 0x00BBGGRR.
using COLORREF = std::uint32_t;
constexpr COLORREF makeColorRef(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
inline constexpr COLORREF CLR_NONE = 0xFFFFFFFF;
inline constexpr COLORREF CLR_DEFAULT = 0xFF000000;

// DrawText formats the device context understands.
inline constexpr UINT DT_LEFT = 0x0;
inline constexpr UINT DT_CENTER = 0x1;
inline constexpr UINT DT_RIGHT = 0x2;
inline constexpr UINT DT_VCENTER = 0x4;
inline constexpr UINT DT_SINGLELINE = 0x20;
inline constexpr UINT DT_NOPREFIX = 0x800;
inline constexpr UINT DT_END_ELLIPSIS = 0x8000;

// A text as drawn without DT_NOPREFIX: "&&" shows one "&", any other "&" (a trailing one too) is
// a mnemonic mark and shows nothing.
std::wstring withoutMnemonics(const std::wstring& text);

// GetSysColor's colours that the controls' owners draw with, as Windows 10 sets them.
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_INFOTEXT = 23;
inline constexpr int COLOR_INFOBK = 24;
COLORREF getSysColor(int index);

// The surface a custom-drawing parent draws on, or a window paints on when asked with WM_PAINT
// (client coordinates) or WM_NCPAINT (window coordinates); the renderer hands it in wParam.
class DeviceContext {
public:
    virtual ~DeviceContext() = default;
    virtual void fillRect(const Rect& r, COLORREF color) = 0;
    virtual void frameRect(const Rect& r, COLORREF color) = 0;
    // Rectangle() with a solid pen of that width and the null brush: the outline only, the
    // pen centred on the rectangle's edges.
    virtual void rectangle(const Rect& r, COLORREF pen, int pen_width) = 0;
    // The text in the dialog font at the window's DPI; "&" marks a mnemonic unless DT_NOPREFIX.
    virtual void drawText(const std::wstring& text, const Rect& r, UINT format, COLORREF color) = 0;
    // The same in a font of its own.
    virtual void drawText(const std::wstring& text, const Rect& r, UINT format, COLORREF color, const LogFont& font) = 0;
};

inline constexpr DWORD CDDS_PREPAINT = 0x1;
inline constexpr DWORD CDDS_POSTPAINT = 0x2;
inline constexpr DWORD CDDS_ITEM = 0x10000;
inline constexpr DWORD CDDS_SUBITEM = 0x20000;
inline constexpr DWORD CDDS_ITEMPREPAINT = CDDS_ITEM | CDDS_PREPAINT;
inline constexpr DWORD CDDS_ITEMPOSTPAINT = CDDS_ITEM | CDDS_POSTPAINT;

inline constexpr LResult CDRF_DODEFAULT = 0x0;
inline constexpr LResult CDRF_NEWFONT = 0x2;
inline constexpr LResult CDRF_SKIPDEFAULT = 0x4;
inline constexpr LResult CDRF_NOTIFYPOSTPAINT = 0x10;
inline constexpr LResult CDRF_NOTIFYITEMDRAW = 0x20;
inline constexpr LResult CDRF_NOTIFYSUBITEMDRAW = 0x20;

inline constexpr UINT CDIS_SELECTED = 0x1;
inline constexpr UINT CDIS_GRAYED = 0x2;
inline constexpr UINT CDIS_DISABLED = 0x4;
inline constexpr UINT CDIS_CHECKED = 0x8;
inline constexpr UINT CDIS_FOCUS = 0x10;
inline constexpr UINT CDIS_HOT = 0x40;

// Toolbar answers at the item stage.
inline constexpr LResult TBCDRF_NOEDGES = 0x10000;
inline constexpr LResult TBCDRF_NOBACKGROUND = 0x400000;
inline constexpr LResult TBCDRF_USECDCOLORS = 0x800000;

struct NmCustomDraw {
    NmHdr hdr;
    DWORD dwDrawStage = 0;
    DeviceContext* hdc = nullptr;
    Rect rc;
    std::uintptr_t dwItemSpec = 0;  // list view: the item's index; toolbar: the button's command
    UINT uItemState = 0;
    LParam lItemlParam = 0;
};

struct NmLvCustomDraw {
    NmCustomDraw nmcd;
    COLORREF clrText = CLR_DEFAULT;
    COLORREF clrTextBk = CLR_DEFAULT;
    int iSubItem = 0;
};

struct NmTbCustomDraw {
    NmCustomDraw nmcd;
    COLORREF clrText = CLR_DEFAULT;
    COLORREF clrBtnFace = CLR_DEFAULT;
    COLORREF clrHighlightHotTrack = CLR_DEFAULT;
};

// Sends one NM_CUSTOMDRAW stage to the control's parent; the record's header is filled here.
LResult sendCustomDraw(Hwnd control, NmCustomDraw& record);

}  // namespace platform::ui
