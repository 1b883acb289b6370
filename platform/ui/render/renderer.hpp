#pragma once

#include "core/result.hpp"
#include "core/bytes.hpp"
#include "platform/ui/controls/image_list.hpp"
#include "platform/ui/controls/menu.hpp"
#include "platform/ui/types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The renderer: draws a window and its children from the window model and the control models
// with Cairo and Pango, offscreen. Fonts come from the system's packages: the dialog font
// "MS Shell Dlg" is drawn with DejaVu Sans, Korean text with NanumGothic.
namespace platform::ui {

// The font families the dialog font stands for, in fallback order.
inline constexpr const char* kDialogFontFamilies = "DejaVu Sans, NanumGothic";

// Measures the dialog font as Windows does for the dialog base units: the average width of
// "A".."Z" and "a".."z" (rounded) and the height of a line, at the point size and DPI.
Size measureDialogFont(const std::wstring& face, int points, unsigned dpi);
// How many characters of the text no installed face of the dialog font can show (0 when the
// Latin and the Korean faces cover it).
int missingGlyphs(const std::wstring& text);
// Makes the dialog manager use the measured font for dialog units, and the tooltip control its
// tips' texts as drawn (for the whole process).
void installMeasuredDialogFont();
// The size a text takes in the dialog font at the DPI, its lines broken between words to stay
// within max_width pixels where they can, as a static of that width draws it.
Size wrappedTextSize(const std::wstring& text, int max_width, unsigned dpi);

// The colours the renderer draws with, as a test may check them.
inline constexpr std::uint32_t kColorBtnFace = 0xF0F0F0;
inline constexpr std::uint32_t kColorWindow = 0xFFFFFF;
inline constexpr std::uint32_t kColorButtonBorder = 0xADADAD;
inline constexpr std::uint32_t kColorDefaultButtonBorder = 0x0078D7;
inline constexpr std::uint32_t kColorListBorder = 0x828790;
inline constexpr std::uint32_t kColorEditBorder = 0x7A7A7A;
inline constexpr std::uint32_t kColorSelection = 0xCCE8FF;
inline constexpr std::uint32_t kColorLink = 0x0066CC;
inline constexpr std::uint32_t kColorToolbarHot = 0xE5F3FF;
inline constexpr std::uint32_t kColorToolbarChecked = 0xCCE8FF;
inline constexpr std::uint32_t kColorToolbarEdge = 0x99D1FF;
inline constexpr std::uint32_t kColorToolbarSeparator = 0xBDBDBD;
inline constexpr std::uint32_t kColorMenu = 0xF2F2F2;
inline constexpr std::uint32_t kColorMenuBar = 0xFFFFFF;
inline constexpr std::uint32_t kColorMenuBorder = 0xCCCCCC;
inline constexpr std::uint32_t kColorMenuHighlight = 0x91C9F7;
inline constexpr std::uint32_t kColorGrayText = 0x6D6D6D;

// An RGB picture, row after row, 0xRRGGBB per pixel.
struct Snapshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// Draws the window (with its frame and caption when it has them) and its visible children. List
// views and toolbars tell their parents NM_CUSTOMDRAW at the stages the parent asks for.
Snapshot renderWindow(Hwnd hwnd);
// The same, drawn into `into` in place: its memory is reused when the size allows, so a window
// drawn again and again (the host's repaints) costs no fresh pages, whose first touch can cost
// more than the drawing itself.
void renderWindow(Hwnd hwnd, Snapshot& into);
// Draws a top-level window onto a picture of the screen whose top-left corner is at
// screen_origin, as the system composes it: only inside its region, without the pixels of its
// colour key, blended with what is below by its alpha (layered windows).
void composeWindow(Snapshot& screen, Point screen_origin, Hwnd hwnd);

// Menus are no windows in the model: the host shows them where the menu loop says. A popup
// menu's items top to bottom, a menu bar's left to right (the bar as wide as its window), with
// the `hot` item (an index, -1 for none) highlighted; the item rectangles serve the host's hit
// tests.
Snapshot renderPopupMenu(HMenu menu, unsigned dpi, int hot = -1);
std::vector<Rect> popupMenuItemRects(HMenu menu, unsigned dpi);
Snapshot renderMenuBar(HMenu menu, int width, unsigned dpi, int hot = -1);
std::vector<Rect> menuBarItemRects(HMenu menu, unsigned dpi);
// Where a top-level window shows its menu bar (between the caption and the client area) and the
// close box at its caption's right end (a captioned window with a system menu), in window
// coordinates; nullopt when it has none.
std::optional<Rect> menuBarRect(Hwnd hwnd);
std::optional<Rect> captionCloseBox(Hwnd hwnd);
core::Result<void> writePng(const Snapshot& snapshot, const std::string& path);

// A picture strip (a toolbar's bitmap) cut into an image list of cx x cy images, left to right;
// 0 when the bytes are no PNG or the strip is narrower than one image. The caller owns the list.
HImageList imageListFromStrip(const core::Bytes& png, int cx, int cy);

}  // namespace platform::ui
