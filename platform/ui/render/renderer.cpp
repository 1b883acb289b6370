#include "platform/ui/render/renderer.hpp"

#include "platform/ui/controls/tooltip.hpp"
#include "platform/ui/render/caption_fit.hpp"

#include "core/address_sanitizer.hpp"
#include "platform/ui/controls/bitmap.hpp"
#include "platform/ui/controls/combo_box.hpp"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/custom_draw.hpp"
#include "platform/ui/controls/edit_control.hpp"
#include "platform/ui/controls/font.hpp"
#include "platform/ui/controls/list_view.hpp"
#include "platform/ui/controls/menu.hpp"
#include "platform/ui/controls/toolbar.hpp"
#include "platform/ui/controls/tooltip.hpp"
#include "platform/ui/controls/visual_manager.hpp"
#include "platform/ui/frame_wnd.hpp"
#include "platform/ui/resource_module.hpp"
#include "platform/ui/wide_text.hpp"
#include "platform/ui/dialog_manager.hpp"
#include "platform/ui/system_classes.hpp"

#include <cairo.h>
#include <pango/pangocairo.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <memory>

#if defined(VELMAR_ADDRESS_SANITIZER)
// fontconfig keeps its configuration and caches for the process's life and has no safe way to
// hand them back while Cairo and Pango hold fonts; libdbus keeps its global data until the
// program calls dbus_shutdown, which SDL (whose video start opens a D-Bus connection for the
// mirroring window) leaves to the program, and no part of a program may call it while another
// still uses D-Bus. The leak checker is told so, and sees the rest.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
#endif

namespace platform::ui {

namespace {

constexpr int kDialogPoints = 8;


struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

void setColor(cairo_t* cr, std::uint32_t rgb, double alpha = 1.0) {
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha);
}

void fill(cairo_t* cr, const Rect& r, std::uint32_t rgb) {
    setColor(cr, rgb);
    cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
    cairo_fill(cr);
}

// A one-pixel frame just inside the rectangle, on whole pixels.
void frame(cairo_t* cr, const Rect& r, std::uint32_t rgb) {
    setColor(cr, rgb);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, r.left + 0.5, r.top + 0.5, r.width() - 1, r.height() - 1);
    cairo_stroke(cr);
}

PangoFontDescription* dialogFont(int points, unsigned dpi, int weight = PANGO_WEIGHT_NORMAL) {
    PangoFontDescription* desc = pango_font_description_from_string(kDialogFontFamilies);
    // The em height of a Windows font of `points` at the DPI: MulDiv(points, dpi, 72) pixels.
    pango_font_description_set_absolute_size(desc, mulDiv(points, static_cast<int>(dpi), 72) * PANGO_SCALE);
    pango_font_description_set_weight(desc, static_cast<PangoWeight>(weight));
    return desc;
}

// A toolbar button's caption as it shows: without mnemonic marks, its "\r\n" line breaks as "\n".
std::wstring toolbarCaption(const std::wstring& text) {
    std::wstring lines;
    for (const wchar_t c : text) {
        if (c != L'\r') lines += c;
    }
    return withoutMnemonics(lines);
}

enum class Align { Left, Center, Right };

struct TextStyle {
    Align align = Align::Left;
    bool vcenter = false;
    bool wrap = true;
    std::uint32_t color = 0x000000;
    int weight = PANGO_WEIGHT_NORMAL;
    int em_pixels = 0;  // the characters' height; 0: the dialog font's at the DPI
};

// The em height in pixels that a font description asks for. Every face is drawn in the dialog
// font's faces (the program names no other that Linux has), so a cell height is turned into an
// em height by their proportions.
int fontEmPixels(const LogFont& font, unsigned dpi) {
    if (font.height < 0) return -font.height;
    if (font.height == 0) return mulDiv(kDialogPoints, static_cast<int>(dpi), 72);
    constexpr int kReferenceEm = 100;
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* context = pango_font_map_create_context(map);
    PangoFontDescription* desc = pango_font_description_from_string(kDialogFontFamilies);
    pango_font_description_set_absolute_size(desc, kReferenceEm * PANGO_SCALE);
    PangoFontMetrics* metrics = pango_context_get_metrics(context, desc, nullptr);
    const int cell = (pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics)) / PANGO_SCALE;
    pango_font_metrics_unref(metrics);
    pango_font_description_free(desc);
    g_object_unref(context);
    return cell > 0 ? std::max(1, mulDiv(font.height, kReferenceEm, cell)) : font.height;
}

// A text style in a font of the program's own instead of the dialog font.
void useFont(TextStyle& style, const LogFont& font, unsigned dpi) {
    style.em_pixels = fontEmPixels(font, dpi);
    if (font.weight != FW_DONTCARE) style.weight = font.weight;
}

// The font a window was given with WM_SETFONT, when it was given one that still exists.
void useWindowFont(TextStyle& style, Hwnd hwnd, unsigned dpi) {
    const auto font = static_cast<HFont>(system().sendMessage(hwnd, WM_GETFONT, 0, 0));
    if (const auto description = font != 0 ? fontLogFont(font) : std::nullopt) useFont(style, *description, dpi);
}

void drawText(cairo_t* cr, const std::wstring& text, const Rect& r, unsigned dpi, const TextStyle& style) {
    if (text.empty() || r.isEmpty()) return;
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* desc = dialogFont(kDialogPoints, dpi, style.weight);
    if (style.em_pixels > 0) pango_font_description_set_absolute_size(desc, style.em_pixels * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    const std::string utf8 = narrow(text);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    pango_layout_set_width(layout, r.width() * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    if (!style.wrap) pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    pango_layout_set_alignment(layout, style.align == Align::Center ? PANGO_ALIGN_CENTER
                                       : style.align == Align::Right ? PANGO_ALIGN_RIGHT
                                                                     : PANGO_ALIGN_LEFT);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    const int y = style.vcenter ? r.top + (r.height() - h) / 2 : r.top;
    cairo_save(cr);
    cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
    cairo_clip(cr);
    setColor(cr, style.color);
    cairo_move_to(cr, r.left, y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

std::uint32_t rgbOf(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

bool isMarlett(const std::wstring& face) {
    std::wstring lower = face;
    for (auto& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return lower == L"marlett";
}

// Linux has no "Marlett": its two glyphs the system draws with are shapes of our own, in a square
// cell of the font's height placed in the rectangle as the format says.
void drawMarlettGlyphs(cairo_t* cr, const std::wstring& text, const Rect& r, UINT format, std::uint32_t rgb, int height) {
    const int side = std::max(1, std::abs(height));
    int x = r.left;
    const int width = side * static_cast<int>(text.size());
    if (format & DT_RIGHT) x = r.right - width;
    else if (format & DT_CENTER) x = r.left + (r.width() - width) / 2;
    const int y = (format & DT_VCENTER) ? r.top + (r.height() - side) / 2 : r.top;
    setColor(cr, rgb);
    for (const wchar_t glyph : text) {
        const double s = side;
        if (glyph == L'6') {
            // the down arrow of drop-down buttons: a triangle half as high as wide
            cairo_move_to(cr, x + s * 0.25, y + s * 0.375);
            cairo_line_to(cr, x + s * 0.75, y + s * 0.375);
            cairo_line_to(cr, x + s * 0.5, y + s * 0.625);
            cairo_close_path(cr);
            cairo_fill(cr);
        } else if (glyph == L'a') {
            cairo_set_line_width(cr, std::max(1.0, s / 8));
            cairo_move_to(cr, x + s * 0.2, y + s * 0.5);
            cairo_line_to(cr, x + s * 0.4, y + s * 0.7);
            cairo_line_to(cr, x + s * 0.8, y + s * 0.3);
            cairo_stroke(cr);
        }
        x += side;
    }
}

// The device context a custom-drawing parent draws on, or a window paints on: the control's
// surface, already moved to its client origin (or its window origin for WM_NCPAINT).
class CairoDeviceContext : public DeviceContext {
public:
    CairoDeviceContext(cairo_t* cr, unsigned dpi) : cr_(cr), dpi_(dpi) {}
    void fillRect(const Rect& r, COLORREF color) override { fill(cr_, r, rgbOf(color)); }
    void frameRect(const Rect& r, COLORREF color) override { frame(cr_, r, rgbOf(color)); }
    void rectangle(const Rect& r, COLORREF pen, int pen_width) override {
        setColor(cr_, rgbOf(pen));
        cairo_set_line_width(cr_, std::max(1, pen_width));
        cairo_rectangle(cr_, r.left + 0.5, r.top + 0.5, r.width() - 1, r.height() - 1);
        cairo_stroke(cr_);
    }
    void drawText(const std::wstring& text, const Rect& r, UINT format, COLORREF color, const LogFont& font) override {
        if (isMarlett(font.face)) {
            drawMarlettGlyphs(cr_, text, r, format, rgbOf(color), font.height);
            return;
        }
        TextStyle style = formatStyle(format, color);
        useFont(style, font, dpi_);
        draw(text, r, format, style);
    }
    void drawText(const std::wstring& text, const Rect& r, UINT format, COLORREF color) override {
        draw(text, r, format, formatStyle(format, color));
    }

private:
    static TextStyle formatStyle(UINT format, COLORREF color) {
        TextStyle style;
        style.align = (format & DT_CENTER) ? Align::Center : (format & DT_RIGHT) ? Align::Right : Align::Left;
        style.vcenter = format & DT_VCENTER;
        style.wrap = !(format & DT_SINGLELINE);
        style.color = rgbOf(color);
        return style;
    }
    void draw(const std::wstring& text, const Rect& r, UINT format, const TextStyle& style) {
        platform::ui::drawText(cr_, (format & DT_NOPREFIX) ? text : withoutMnemonics(text), r, dpi_, style);
    }

    cairo_t* cr_;
    unsigned dpi_;
};

cairo_status_t readBytes(void* closure, unsigned char* data, unsigned int length) {
    auto* view = static_cast<core::ByteView*>(closure);
    if (view->size() < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, view->data(), length);
    *view = view->subspan(length);
    return CAIRO_STATUS_SUCCESS;
}

// A layout in the dialog font on a small image context of its own: text measures do not depend on
// the surface drawn on.
class MeasuringLayout {
public:
    MeasuringLayout(int points, unsigned dpi, const TextStyle& style = {})
        : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1)),
          cr_(cairo_create(surface_.get())),
          layout_(pango_cairo_create_layout(cr_)) {
        PangoFontDescription* desc = dialogFont(points, dpi, style.weight);
        if (style.em_pixels > 0) pango_font_description_set_absolute_size(desc, style.em_pixels * PANGO_SCALE);
        pango_layout_set_font_description(layout_, desc);
        pango_font_description_free(desc);
    }
    ~MeasuringLayout() {
        g_object_unref(layout_);
        cairo_destroy(cr_);
    }
    MeasuringLayout(const MeasuringLayout&) = delete;
    MeasuringLayout& operator=(const MeasuringLayout&) = delete;

    PangoLayout* setText(const std::wstring& text) {
        const std::string utf8 = narrow(text);
        pango_layout_set_text(layout_, utf8.c_str(), -1);
        return layout_;
    }
    Size size(const std::wstring& text) {
        int w = 0, h = 0;
        pango_layout_get_pixel_size(setText(text), &w, &h);
        return Size{w, h};
    }
    int width(const std::wstring& text) { return size(text).cx; }

private:
    SurfacePtr surface_;
    cairo_t* cr_;
    PangoLayout* layout_;
};

int textWidth(const std::wstring& text, unsigned dpi, const TextStyle& style = {}) {
    if (text.empty()) return 0;
    return MeasuringLayout(kDialogPoints, dpi, style).width(text);
}

SurfacePtr pngSurface(const core::Bytes& png) {
    core::ByteView view(png);
    SurfacePtr surface(cairo_image_surface_create_from_png_stream(&readBytes, &view));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return surface;
}

SurfacePtr imageSurface(const Image& image) {
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height));
    cairo_surface_flush(surface.get());
    auto* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(data + y * stride, image.pixels.data() + static_cast<std::size_t>(y * image.width), static_cast<std::size_t>(image.width) * 4);
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

void paintScaled(cairo_t* cr, cairo_surface_t* surface, const Rect& r, double alpha = 1.0) {
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    if (w <= 0 || h <= 0 || r.isEmpty()) return;
    cairo_save(cr);
    cairo_translate(cr, r.left, r.top);
    cairo_scale(cr, static_cast<double>(r.width()) / w, static_cast<double>(r.height()) / h);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
}

void drawImageListImage(cairo_t* cr, HImageList list, int index, const Rect& r, double alpha) {
    const auto data = imageListData(list);
    if (!data || index < 0 || index >= static_cast<int>(data->images.size())) return;
    auto surface = imageSurface(data->images[static_cast<std::size_t>(index)]);
    paintScaled(cr, surface.get(), r, alpha);
}

// --- the controls, each drawn in its own window coordinates --------------------------------

// The system's own icons, which no module holds, as shapes of their colours: the error's white
// cross on a red disc, the warning's black mark in a yellow triangle, the question's and the
// information's white sign on a blue disc. Other ids draw nothing.
void drawSystemIcon(cairo_t* cr, std::uint32_t id, int size) {
    if (id < 32513 || id > 32516) return;
    const double s = size, c = s / 2;
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    if (id == 32515) {
        setColor(cr, 0xFFCC00);
        cairo_move_to(cr, c, s * 0.06);
        cairo_line_to(cr, s * 0.97, s * 0.92);
        cairo_line_to(cr, s * 0.03, s * 0.92);
        cairo_close_path(cr);
        cairo_fill(cr);
    } else {
        setColor(cr, id == 32513 ? 0xE81123 : 0x0063B1);
        cairo_arc(cr, c, c, s * 0.47, 0, 2 * G_PI);
        cairo_fill(cr);
    }
    setColor(cr, id == 32515 ? 0x000000 : 0xFFFFFF);
    cairo_set_line_width(cr, std::max(2.0, s / 10));
    if (id == 32513) {
        cairo_move_to(cr, s * 0.32, s * 0.32);
        cairo_line_to(cr, s * 0.68, s * 0.68);
        cairo_move_to(cr, s * 0.68, s * 0.32);
        cairo_line_to(cr, s * 0.32, s * 0.68);
        cairo_stroke(cr);
    } else {
        // "!" for the warning, "?" and "i" as a bar with a dot for the others.
        const bool mark_up = id == 32515;
        const double top = mark_up ? s * 0.35 : s * 0.45, bottom = mark_up ? s * 0.68 : s * 0.78;
        cairo_move_to(cr, c, top);
        cairo_line_to(cr, c, bottom);
        cairo_stroke(cr);
        cairo_arc(cr, c, mark_up ? s * 0.8 : s * 0.3, s * 0.06, 0, 2 * G_PI);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

void drawStatic(cairo_t* cr, Hwnd hwnd, const Rect& r, unsigned dpi) {
    auto& ui = system();
    const DWORD style = ui.style(hwnd);
    const DWORD kind = style & SS_TYPEMASK;
    if (kind == SS_ICON || kind == SS_BITMAP) {
        const StaticState* s = staticState(hwnd);
        if (!s) return;
        if (s->image) {
            // A picture set at run time: an icon (the model's icons are image lists) or a bitmap.
            if (kind == SS_BITMAP) {
                if (auto png = bitmapPng(s->image)) {
                    if (auto surface = pngSurface(*png)) paintScaled(cr, surface.get(), r);
                }
            } else {
                drawImageListImage(cr, s->image, 0, r, 1.0);
            }
            return;
        }
        const auto module = ResourceModule::current();
        const PictureResource* picture = !module || !s->picture_id ? nullptr
                                         : kind == SS_ICON      ? module->icon(s->picture_id)
                                                                : module->bitmap(s->picture_id);
        if (!picture && kind == SS_ICON) {
            drawSystemIcon(cr, s->picture_id, ui.getSystemMetricsForDpi(SM_CXICON, dpi));
            return;
        }
        if (!picture) return;
        if (auto surface = pngSurface(pictureForDpi(*picture, dpi))) {
            // An icon static shows its icon at the system's icon size for the DPI, as Windows
            // sizes it; a bitmap fills the control.
            Rect target = r;
            if (kind == SS_ICON) {
                const int size = ui.getSystemMetricsForDpi(SM_CXICON, dpi);
                target = Rect{0, 0, size, size};
            }
            paintScaled(cr, surface.get(), target);
        }
        return;
    }
    TextStyle text;
    text.align = (style & 0x3) == 1 ? Align::Center : (style & 0x3) == 2 ? Align::Right : Align::Left;
    text.color = ui.isWindowEnabled(hwnd) ? 0x000000 : 0x6D6D6D;
    useWindowFont(text, hwnd, dpi);
    drawText(cr, (style & 0x80 /* SS_NOPREFIX */) ? ui.getWindowText(hwnd) : withoutMnemonics(ui.getWindowText(hwnd)), r, dpi, text);
}

void drawButton(cairo_t* cr, Hwnd hwnd, const Rect& r, unsigned dpi) {
    auto& ui = system();
    const DWORD kind = ui.style(hwnd) & BS_TYPEMASK;
    const std::wstring text = withoutMnemonics(ui.getWindowText(hwnd));
    const bool enabled = ui.isWindowEnabled(hwnd);
    const std::uint32_t ink = enabled ? 0x000000 : 0x838383;
    const int scale = static_cast<int>(dpi);
    TextStyle caption{Align::Left, true, false, ink};
    useWindowFont(caption, hwnd, dpi);
    if (kind == 7 /* BS_GROUPBOX */) {
        // The frame starts half a text line down, broken where the caption sits.
        const int line = caption.em_pixels > 0 ? MeasuringLayout(kDialogPoints, dpi, caption).size(L"X").cy
                                               : measureDialogFont(L"MS Shell Dlg", kDialogPoints, dpi).cy;
        frame(cr, Rect{0, line / 2, r.right, r.bottom}, 0xDCDCDC);
        const int w = textWidth(text, dpi, caption);
        const int inset = mulDiv(8, scale, 96);
        if (!text.empty()) fill(cr, Rect{inset - 2, 0, inset + w + 2, line}, kColorBtnFace);
        caption.vcenter = false;
        drawText(cr, text, Rect{inset, 0, std::min(r.right, inset + w + 1), line}, dpi, caption);
        return;
    }
    if (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON) {
        const int box = mulDiv(13, scale, 96);
        const Rect mark{0, (r.height() - box) / 2, box, (r.height() - box) / 2 + box};
        fill(cr, mark, kColorWindow);
        frame(cr, mark, 0x333333);
        if (ui.sendMessage(hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED) {
            const int in = mulDiv(3, scale, 96);
            fill(cr, Rect{mark.left + in, mark.top + in, mark.right - in, mark.bottom - in}, 0x333333);
        }
        drawText(cr, text, Rect{box + mulDiv(5, scale, 96), 0, r.right, r.bottom}, dpi, caption);
        return;
    }
    fill(cr, r, 0xE1E1E1);
    frame(cr, r, kind == BS_DEFPUSHBUTTON ? kColorDefaultButtonBorder : kColorButtonBorder);
    caption.align = Align::Center;
    const ButtonState state = buttonState(hwnd);
    SurfacePtr picture;
    if (state.image_type == IMAGE_ICON) {
        if (const auto icon = imageListData(state.image); icon && !icon->images.empty()) picture = imageSurface(icon->images.front());
    } else if (const auto png = bitmapPng(state.image)) {
        picture = pngSurface(*png);
    }
    if (!picture) {
        drawText(cr, text, r, dpi, caption);
        return;
    }
    // BS_ICON and BS_BITMAP show the picture alone; otherwise it stands left of the caption and
    // the two are centred together. A disabled button shows it faded.
    const bool picture_only = (ui.style(hwnd) & (BS_ICON | BS_BITMAP)) != 0 || text.empty();
    const int w = cairo_image_surface_get_width(picture.get());
    const int h = cairo_image_surface_get_height(picture.get());
    const int gap = mulDiv(4, scale, 96);
    const int caption_width = picture_only ? 0 : std::min(textWidth(text, dpi, caption), std::max(0, r.width() - w - gap));
    const int left = (r.width() - w - (picture_only ? 0 : gap + caption_width)) / 2;
    paintScaled(cr, picture.get(), Rect{left, (r.height() - h) / 2, left + w, (r.height() - h) / 2 + h}, enabled ? 1.0 : 0.4);
    if (picture_only) return;
    caption.align = Align::Left;
    drawText(cr, text, Rect{left + w + gap, 0, left + w + gap + caption_width + 1, r.bottom}, dpi, caption);
}

void drawEdit(cairo_t* cr, Hwnd hwnd, const Rect& r, unsigned dpi) {
    auto& ui = system();
    const bool enabled = ui.isWindowEnabled(hwnd) && !(ui.style(hwnd) & ES_READONLY);
    fill(cr, r, enabled ? kColorWindow : kColorBtnFace);
    if (ui.style(hwnd) & WS_BORDER) frame(cr, r, kColorEditBorder);
    const EditState* e = editState(hwnd);
    if (!e) return;
    const int pad = mulDiv(3, static_cast<int>(dpi), 96);
    const Rect inner{pad, 0, r.right - pad, r.bottom};
    if (ui.getFocus() == hwnd && e->selStart() != e->selEnd()) {
        // The selected run on the highlight colour, measured by the text before and in it.
        MeasuringLayout measure(kDialogPoints, dpi);
        const int x0 = measure.width(e->text.substr(0, static_cast<std::size_t>(e->selStart())));
        const int x1 = measure.width(e->text.substr(0, static_cast<std::size_t>(e->selEnd())));
        fill(cr, Rect{inner.left + x0, pad, inner.left + x1, r.bottom - pad}, 0x0078D7);
    }
    std::wstring shown = e->text;
    if (ui.style(hwnd) & ES_PASSWORD) shown.assign(shown.size(), L'\u25CF');
    drawText(cr, shown, inner, dpi, TextStyle{Align::Left, true, false, ui.isWindowEnabled(hwnd) ? 0x000000u : 0x6D6D6Du});
}

void drawCombo(cairo_t* cr, Hwnd hwnd, const Rect& r, unsigned dpi) {
    fill(cr, r, 0xE5E5E5);
    frame(cr, r, kColorButtonBorder);
    const int arrow = system().getSystemMetricsForDpi(SM_CXVSCROLL, dpi);
    const int pad = mulDiv(4, static_cast<int>(dpi), 96);
    drawText(cr, system().getWindowText(hwnd), Rect{pad, 0, r.right - arrow, r.bottom}, dpi, TextStyle{Align::Left, true, false});
    // The drop-down arrow: a small down-pointing triangle.
    const double cx = r.right - arrow / 2.0, cy = r.height() / 2.0, s = mulDiv(4, static_cast<int>(dpi), 96);
    setColor(cr, 0x333333);
    cairo_move_to(cr, cx - s, cy - s / 2);
    cairo_line_to(cr, cx + s, cy - s / 2);
    cairo_line_to(cr, cx, cy + s / 2);
    cairo_close_path(cr);
    cairo_fill(cr);
}

// The colours of an item or a cell as custom draw left them.
struct CellColors {
    COLORREF text = CLR_DEFAULT;
    COLORREF back = CLR_DEFAULT;
};

// One cell of a report list (column 0 with the item's picture) or an icon-mode item.
void drawListCell(cairo_t* cr, Hwnd hwnd, const ListViewState& s, int index, int column, const Rect& cell, const CellColors& colors,
                  unsigned dpi) {
    const bool report = (system().style(hwnd) & LVS_TYPEMASK) == LVS_REPORT;
    const auto& item = s.items[static_cast<std::size_t>(index)];
    const bool selected = item.state & LVIS_SELECTED;
    const std::uint32_t ink = colors.text == CLR_DEFAULT ? 0x000000 : rgbOf(colors.text);
    if (column > 0) {
        if (colors.back != CLR_DEFAULT) fill(cr, cell, rgbOf(colors.back));
        else if (selected) fill(cr, cell, kColorSelection);
        const std::size_t sub = static_cast<std::size_t>(column - 1);
        if (sub < item.subitems.size()) {
            drawText(cr, item.subitems[sub], Rect{cell.left + 6, cell.top, cell.right - 2, cell.bottom}, dpi, TextStyle{Align::Left, true, false, ink});
        }
        return;
    }
    const Rect icon = listViewItemRect(hwnd, index, LVIR_ICON);
    const Rect label = listViewItemRect(hwnd, index, LVIR_LABEL);
    const Rect back = report ? cell : label;
    if (colors.back != CLR_DEFAULT) fill(cr, back, rgbOf(colors.back));
    else if (selected) fill(cr, back, kColorSelection);
    // A cut item (a device placed but not connected) shows dimmed.
    const double alpha = (item.state & LVIS_CUT) ? 0.5 : 1.0;
    drawImageListImage(cr, report ? s.small_images : s.normal_images, item.image, icon, alpha);
    // The label under edit is the edit control's to show.
    if (index != s.edit_item) drawText(cr, item.text, label, dpi, TextStyle{report ? Align::Left : Align::Center, report, !report, ink});
}

Rect reportCellRect(const ListViewState& s, const Rect& row, int column) {
    int x = 0;
    for (int c = 0; c < column && c < static_cast<int>(s.columns.size()); ++c) x += s.columns[static_cast<std::size_t>(c)].width;
    const int width = column < static_cast<int>(s.columns.size()) ? s.columns[static_cast<std::size_t>(column)].width : row.width();
    return Rect{x, row.top, x + width, row.bottom};
}

UINT customDrawState(const ListViewItem& item) {
    return ((item.state & LVIS_SELECTED) ? CDIS_SELECTED : 0u) | ((item.state & LVIS_FOCUSED) ? CDIS_FOCUS : 0u);
}

// The list's items, with the parent's custom draw at each stage it asked for: item stages after
// CDRF_NOTIFYITEMDRAW, cell stages after CDRF_NOTIFYSUBITEMDRAW, post-paint stages after
// CDRF_NOTIFYPOSTPAINT; CDRF_SKIPDEFAULT leaves that part to the parent.
void drawListItems(cairo_t* cr, Hwnd hwnd, const ListViewState& s, unsigned dpi, DeviceContext& dc, LResult pre) {
    const bool report = (system().style(hwnd) & LVS_TYPEMASK) == LVS_REPORT;
    for (int i = 0; i < static_cast<int>(s.items.size()); ++i) {
        const auto& item = s.items[static_cast<std::size_t>(i)];
        const Rect bounds = listViewItemRect(hwnd, i, LVIR_BOUNDS);
        NmLvCustomDraw n;
        n.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
        n.nmcd.hdc = &dc;
        n.nmcd.rc = bounds;
        n.nmcd.dwItemSpec = static_cast<std::uintptr_t>(i);
        n.nmcd.uItemState = customDrawState(item);
        n.nmcd.lItemlParam = item.data;
        const LResult answer = (pre & CDRF_NOTIFYITEMDRAW) ? sendCustomDraw(hwnd, n.nmcd) : CDRF_DODEFAULT;
        // The parent's answer may have changed the list (a handler that deletes items).
        const ListViewState* now = listViewState(hwnd);
        if (now != &s || i >= static_cast<int>(s.items.size())) return;
        const CellColors item_colors{n.clrText, n.clrTextBk};
        if (!(answer & CDRF_SKIPDEFAULT)) {
            const int columns = report ? std::max<int>(1, static_cast<int>(s.columns.size())) : 1;
            for (int c = 0; c < columns; ++c) {
                const Rect cell = report ? reportCellRect(s, bounds, c) : bounds;
                CellColors colors = item_colors;
                if (report && (answer & CDRF_NOTIFYSUBITEMDRAW)) {
                    NmLvCustomDraw sub = n;
                    sub.nmcd.dwDrawStage = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
                    sub.nmcd.rc = cell;
                    sub.iSubItem = c;
                    const LResult cell_answer = sendCustomDraw(hwnd, sub.nmcd);
                    if (listViewState(hwnd) != &s || i >= static_cast<int>(s.items.size())) return;
                    if (cell_answer & CDRF_SKIPDEFAULT) continue;
                    colors = CellColors{sub.clrText, sub.clrTextBk};
                    drawListCell(cr, hwnd, s, i, c, cell, colors, dpi);
                    if (cell_answer & CDRF_NOTIFYPOSTPAINT) {
                        sub.nmcd.dwDrawStage = CDDS_ITEMPOSTPAINT | CDDS_SUBITEM;
                        sendCustomDraw(hwnd, sub.nmcd);
                    }
                    continue;
                }
                drawListCell(cr, hwnd, s, i, c, cell, colors, dpi);
            }
        }
        if (answer & CDRF_NOTIFYPOSTPAINT) {
            n.nmcd.dwDrawStage = CDDS_ITEMPOSTPAINT;
            sendCustomDraw(hwnd, n.nmcd);
            if (listViewState(hwnd) != &s) return;
        }
    }
}

void drawListView(cairo_t* cr, Hwnd hwnd, const Rect& r, unsigned dpi, Point client_offset) {
    auto& ui = system();
    fill(cr, r, ui.isWindowEnabled(hwnd) ? kColorWindow : kColorBtnFace);
    if (ui.style(hwnd) & WS_BORDER) frame(cr, r, kColorListBorder);
    const ListViewState* s = listViewState(hwnd);
    if (!s) return;
    cairo_save(cr);
    cairo_translate(cr, client_offset.x, client_offset.y);
    if (s->watermark) {
        // The watermark sits in the bottom-right corner of the client area at its own size.
        if (auto png = bitmapPng(s->watermark)) {
            if (auto surface = pngSurface(*png)) {
                const Rect client = ui.getClientRect(hwnd);
                const int w = cairo_image_surface_get_width(surface.get());
                const int h = cairo_image_surface_get_height(surface.get());
                paintScaled(cr, surface.get(), Rect{client.right - w, client.bottom - h, client.right, client.bottom});
            }
        }
    }
    const bool report = (ui.style(hwnd) & LVS_TYPEMASK) == LVS_REPORT;
    if (report && !s->columns.empty()) {
        int x = 0;
        const int header = listViewLineHeight(hwnd) + mulDiv(8, static_cast<int>(dpi), 96);
        for (const auto& column : s->columns) {
            const Rect cell{x, 0, x + column.width, header};
            fill(cr, cell, kColorWindow);
            frame(cr, Rect{cell.left - 1, -1, cell.right, cell.bottom}, 0xE5E5E5);
            drawText(cr, column.text, Rect{cell.left + 6, 0, cell.right - 2, cell.bottom}, dpi, TextStyle{Align::Left, true, false});
            x += column.width;
        }
    }
    CairoDeviceContext dc(cr, dpi);
    // Every stage carries the list's record, as a parent reads it as one.
    NmLvCustomDraw pre;
    pre.nmcd.dwDrawStage = CDDS_PREPAINT;
    pre.nmcd.hdc = &dc;
    pre.nmcd.rc = ui.getClientRect(hwnd);
    const LResult answer = sendCustomDraw(hwnd, pre.nmcd);
    if (!(answer & CDRF_SKIPDEFAULT) && (s = listViewState(hwnd))) drawListItems(cr, hwnd, *s, dpi, dc, answer);
    if ((answer & CDRF_NOTIFYPOSTPAINT) && listViewState(hwnd)) {
        pre.nmcd.dwDrawStage = CDDS_POSTPAINT;
        sendCustomDraw(hwnd, pre.nmcd);
    }
    cairo_restore(cr);
}

void drawLink(cairo_t* cr, Hwnd hwnd, const Rect& r, unsigned dpi) {
    const LinkState* l = linkState(hwnd);
    if (!l) return;
    std::string markup;
    for (const auto& part : l->parts) {
        gchar* escaped = g_markup_escape_text(narrow(part.text).c_str(), -1);
        markup += part.link ? std::string("<span foreground=\"#0066CC\">") + escaped + "</span>" : std::string(escaped);
        g_free(escaped);
    }
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* desc = dialogFont(kDialogPoints, dpi);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    pango_layout_set_markup(layout, markup.c_str(), -1);
    pango_layout_set_width(layout, r.width() * PANGO_SCALE);
    setColor(cr, 0x000000);
    cairo_move_to(cr, 0, 0);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

void drawTrackBar(cairo_t* cr, Hwnd hwnd, const Rect& r, unsigned dpi) {
    const TrackBarState* t = trackBarState(hwnd);
    if (!t) return;
    const int pad = mulDiv(8, static_cast<int>(dpi), 96);
    const int mid = r.height() / 2;
    fill(cr, Rect{pad, mid - 2, r.right - pad, mid + 2}, 0xE7EAEA);
    const int span = std::max(1, t->max - t->min);
    const int x = pad + (r.width() - 2 * pad) * (t->pos - t->min) / span;
    fill(cr, Rect{x - pad / 2, mid - pad, x + pad / 2, mid + pad}, 0x0078D7);
}

void drawProgress(cairo_t* cr, Hwnd hwnd, const Rect& r) {
    const ProgressState* p = progressState(hwnd);
    fill(cr, r, 0xE6E6E6);
    frame(cr, r, 0xBCBCBC);
    if (!p) return;
    if (p->marquee) {
        // A block a quarter of the bar wide runs through it, one step per tick.
        const int block = std::max(1, r.width() / 4);
        const int x = (p->marquee_offset * std::max(1, r.width() / 50)) % (r.width() + block) - block;
        fill(cr, Rect{std::max(1, x), 1, std::min(r.right - 1, x + block), r.bottom - 1}, 0x06B025);
        return;
    }
    const int span = std::max(1, p->max - p->min);
    fill(cr, Rect{1, 1, 1 + (r.width() - 2) * (p->pos - p->min) / span, r.bottom - 1}, 0x06B025);
}

// A tab control's strip height and its tabs left to right, each as wide as its text in the
// dialog font with a margin either side, as the system sizes tabs that are not of fixed width.
struct TabLayout {
    int height = 0;
    int margin = 0;
    std::vector<Rect> tabs;
};

TabLayout tabLayout(const TabState& t, unsigned dpi) {
    const int scale = static_cast<int>(dpi);
    TabLayout out;
    out.height = measureDialogFont(L"MS Shell Dlg", kDialogPoints, dpi).cy + mulDiv(8, scale, 96);
    out.margin = mulDiv(6, scale, 96);
    int x = mulDiv(2, scale, 96);
    for (int i = 0; i < static_cast<int>(t.items.size()); ++i) {
        const int w = textWidth(withoutMnemonics(t.items[static_cast<std::size_t>(i)]), dpi) + 2 * out.margin;
        out.tabs.push_back(Rect{x, i == t.selected ? 0 : 2, x + w, out.height});
        x += w;
    }
    return out;
}

void drawTab(cairo_t* cr, Hwnd hwnd, const Rect& r, unsigned dpi) {
    const TabState* t = tabState(hwnd);
    const int height = measureDialogFont(L"MS Shell Dlg", kDialogPoints, dpi).cy + mulDiv(8, static_cast<int>(dpi), 96);
    fill(cr, Rect{0, height, r.right, r.bottom}, kColorWindow);
    frame(cr, Rect{0, height - 1, r.right, r.bottom}, 0xD9D9D9);
    if (!t) return;
    const TabLayout layout = tabLayout(*t, dpi);
    for (int i = 0; i < static_cast<int>(t->items.size()); ++i) {
        const Rect& tab = layout.tabs[static_cast<std::size_t>(i)];
        fill(cr, tab, i == t->selected ? kColorWindow : kColorBtnFace);
        frame(cr, Rect{tab.left, tab.top, tab.right, tab.bottom + (i == t->selected ? 1 : 0)}, 0xD9D9D9);
        drawText(cr, withoutMnemonics(t->items[static_cast<std::size_t>(i)]), tab, dpi, TextStyle{Align::Center, true, false});
    }
}

// A small down-pointing triangle centred in the rectangle.
void drawDownArrow(cairo_t* cr, const Rect& r, unsigned dpi, std::uint32_t color) {
    const double cx = r.left + r.width() / 2.0, cy = r.top + r.height() / 2.0, a = mulDiv(3, static_cast<int>(dpi), 96);
    setColor(cr, color);
    cairo_move_to(cr, cx - a, cy - a / 2);
    cairo_line_to(cr, cx + a + 1, cy - a / 2);
    cairo_line_to(cr, cx + 0.5, cy + a / 2 + 1);
    cairo_close_path(cr);
    cairo_fill(cr);
}

UINT toolbarItemState(const ToolbarState& s, int index) {
    const auto& b = s.buttons[static_cast<std::size_t>(index)];
    UINT state = 0;
    if (b.state & TBSTATE_CHECKED) state |= CDIS_CHECKED;
    if (b.state & TBSTATE_PRESSED) state |= CDIS_SELECTED;
    if (!(b.state & TBSTATE_ENABLED)) state |= CDIS_DISABLED;
    if (index == s.hot) state |= CDIS_HOT;
    return state;
}

void drawToolbarButton(cairo_t* cr, Hwnd hwnd, const ToolbarState& s, int index, const NmTbCustomDraw& colors, LResult answer,
                       unsigned dpi) {
    const auto& b = s.buttons[static_cast<std::size_t>(index)];
    const Rect r = toolbarButtonRect(hwnd, index);
    if (b.style & BTNS_SEP) {
        fill(cr, Rect{r.left + r.width() / 2, r.top + 2, r.left + r.width() / 2 + 1, r.bottom - 2}, kColorToolbarSeparator);
        return;
    }
    const bool enabled = b.state & TBSTATE_ENABLED;
    const bool down = b.state & (TBSTATE_CHECKED | TBSTATE_PRESSED);
    const bool hot = index == s.hot && enabled;
    if ((answer & TBCDRF_USECDCOLORS) && colors.clrBtnFace != CLR_DEFAULT) fill(cr, r, rgbOf(colors.clrBtnFace));
    if (!(answer & TBCDRF_NOBACKGROUND) && (down || hot)) fill(cr, r, down ? kColorToolbarChecked : kColorToolbarHot);
    if (!(answer & TBCDRF_NOEDGES) && (down || hot)) frame(cr, r, kColorToolbarEdge);
    const Rect arrow = toolbarDropDownRect(hwnd, index);
    const Rect content{r.left, r.top, arrow.isEmpty() ? r.right : arrow.left, r.bottom};
    const bool list = system().style(hwnd) & TBSTYLE_LIST;
    const HImageList images = hot && s.hot_images ? s.hot_images : s.images;
    Size image{0, 0};
    if (const auto data = imageListData(images)) image = Size{data->cx, data->cy};
    const int pad = mulDiv(3, static_cast<int>(dpi), 96);
    const Rect picture = list ? Rect{content.left + pad, content.top + (content.height() - image.cy) / 2, content.left + pad + image.cx,
                                     content.top + (content.height() - image.cy) / 2 + image.cy}
                              : Rect{content.left + (content.width() - image.cx) / 2, content.top + pad,
                                     content.left + (content.width() - image.cx) / 2 + image.cx, content.top + pad + image.cy};
    drawImageListImage(cr, images, b.image, picture, enabled ? 1.0 : 0.4);
    if (!b.text.empty()) {
        std::uint32_t ink = enabled ? 0x000000 : 0x838383;
        if (colors.clrText != CLR_DEFAULT) ink = rgbOf(colors.clrText);
        const Rect label = list ? Rect{picture.right + pad, content.top, content.right - pad, content.bottom}
                                : Rect{content.left + 1, picture.bottom + pad, content.right - 1, content.bottom};
        drawText(cr, toolbarCaption(b.text), label, dpi, TextStyle{list ? Align::Left : Align::Center, list, true, ink});
    }
    if (!arrow.isEmpty()) drawDownArrow(cr, arrow, dpi, enabled ? 0x333333 : 0x838383);
}

// The bar and its buttons, with the parent's custom draw: item stages after CDRF_NOTIFYITEMDRAW,
// where CDRF_SKIPDEFAULT leaves a button to the parent and TBCDRF_NOEDGES, TBCDRF_NOBACKGROUND
// and TBCDRF_USECDCOLORS change how it is drawn.
void drawToolbar(cairo_t* cr, Hwnd hwnd, const Rect& r, unsigned dpi, Point client_offset) {
    auto& ui = system();
    fill(cr, r, kColorBtnFace);
    const ToolbarState* s = toolbarState(hwnd);
    if (!s) return;
    cairo_save(cr);
    cairo_translate(cr, client_offset.x, client_offset.y);
    CairoDeviceContext dc(cr, dpi);
    NmTbCustomDraw pre;
    pre.nmcd.dwDrawStage = CDDS_PREPAINT;
    pre.nmcd.hdc = &dc;
    pre.nmcd.rc = ui.getClientRect(hwnd);
    const LResult answer = sendCustomDraw(hwnd, pre.nmcd);
    for (int i = 0; !(answer & CDRF_SKIPDEFAULT); ++i) {
        if (!(s = toolbarState(hwnd)) || i >= static_cast<int>(s->buttons.size())) break;
        const auto& b = s->buttons[static_cast<std::size_t>(i)];
        if (b.state & TBSTATE_HIDDEN) continue;
        NmTbCustomDraw n;
        n.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
        n.nmcd.hdc = &dc;
        n.nmcd.rc = toolbarButtonRect(hwnd, i);
        n.nmcd.dwItemSpec = static_cast<std::uintptr_t>(b.command);
        n.nmcd.uItemState = toolbarItemState(*s, i);
        n.nmcd.lItemlParam = static_cast<LParam>(b.data);
        const bool separator = b.style & BTNS_SEP;
        const LResult item = (answer & CDRF_NOTIFYITEMDRAW) && !separator ? sendCustomDraw(hwnd, n.nmcd) : CDRF_DODEFAULT;
        if (!(s = toolbarState(hwnd)) || i >= static_cast<int>(s->buttons.size())) break;
        if (!(item & CDRF_SKIPDEFAULT)) drawToolbarButton(cr, hwnd, *s, i, n, item, dpi);
        if (item & CDRF_NOTIFYPOSTPAINT) {
            n.nmcd.dwDrawStage = CDDS_ITEMPOSTPAINT;
            sendCustomDraw(hwnd, n.nmcd);
        }
    }
    if ((answer & CDRF_NOTIFYPOSTPAINT) && toolbarState(hwnd)) {
        pre.nmcd.dwDrawStage = CDDS_POSTPAINT;
        sendCustomDraw(hwnd, pre.nmcd);
    }
    cairo_restore(cr);
}

// The class layer's toolbar on the visual manager's bar colour: each button's picture cut from
// the bar's strip, its caption below it with labels on, a drop-down's arrow in its strip, the
// pressed and checked buttons highlighted, the hot one lit, the disabled ones faded.
void drawClassToolBar(cairo_t* cr, const CMFCToolBar& bar, const Rect& r, unsigned dpi, Point client_offset) {
    fill(cr, r, rgbOf(CMFCVisualManager::GetInstance()->BarFace()));
    const SurfacePtr strip = bar.ImageStrip().empty() ? nullptr : pngSurface(bar.ImageStrip());
    const int side = strip ? cairo_image_surface_get_height(strip.get()) : 0;
    const int image_side = bar.ImageSize().cy * (CMFCToolBar::IsLargeIcons() ? 2 : 1);
    const int pad = mulDiv(3, static_cast<int>(dpi), 96);
    TextStyle label{Align::Center, false, true};
    useFont(label, globalFonts().regular, dpi);
    cairo_save(cr);
    cairo_translate(cr, client_offset.x, client_offset.y);
    const auto& buttons = bar.Buttons();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const ToolBarButton& button = buttons[i];
        const Rect item = bar.GetItemRect(i);
        if (button.id == 0 && button.popup == 0) {
            const int x = item.left + item.width() / 2;
            fill(cr, Rect{x, item.top + 2, x + 1, item.bottom - 2}, kColorToolbarSeparator);
            continue;
        }
        // Pressed and checked buttons sit down in the darker highlight; the one the pointer rests
        // on is lit in the lighter one; both framed in the highlight's edge.
        const bool down = button.checked || bar.PressedButton() == static_cast<int>(i);
        const bool hot = bar.HotButton() == static_cast<int>(i);
        if ((down || hot) && button.enabled) {
            fill(cr, item, down ? kColorToolbarChecked : kColorToolbarHot);
            frame(cr, item, kColorToolbarEdge);
        }
        const int arrow = button.popup != 0 ? bar.DropDownArrowWidth() : 0;
        const Rect content{item.left, item.top, item.right - arrow, item.bottom};
        const Rect picture{content.left + (content.width() - image_side) / 2, content.top + pad,
                           content.left + (content.width() - image_side) / 2 + image_side, content.top + pad + image_side};
        if (strip && side > 0 && button.image >= 0 && (button.image + 1) * side <= cairo_image_surface_get_width(strip.get())) {
            cairo_save(cr);
            cairo_rectangle(cr, picture.left, picture.top, picture.width(), picture.height());
            cairo_clip(cr);
            cairo_translate(cr, picture.left, picture.top);
            cairo_scale(cr, static_cast<double>(image_side) / side, static_cast<double>(image_side) / side);
            cairo_set_source_surface(cr, strip.get(), -button.image * side, 0);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
            cairo_paint_with_alpha(cr, button.enabled ? 1.0 : 0.4);
            cairo_restore(cr);
        }
        if (bar.AreTextLabels() && !button.text.empty()) {
            label.color = button.enabled ? 0x000000 : kColorGrayText;
            drawText(cr, toolbarCaption(button.text), Rect{content.left + 1, picture.bottom + pad, content.right - 1, content.bottom}, dpi, label);
        }
        if (arrow != 0) drawDownArrow(cr, Rect{content.right, item.top, item.right, item.bottom}, dpi, button.enabled ? 0x333333 : 0x838383);
    }
    cairo_restore(cr);
}

void drawWindowTree(cairo_t* cr, Hwnd hwnd, const Rect& root, unsigned dpi);

void drawControl(cairo_t* cr, Hwnd hwnd, unsigned dpi, Point client_offset) {
    auto& ui = system();
    const Rect window = ui.getWindowRect(hwnd);
    const Rect r{0, 0, window.width(), window.height()};
    if (ui.isOwnThread(hwnd)) {
        if (const auto* bar = dynamic_cast<const CMFCToolBar*>(CWnd::FromHandlePermanent(hwnd))) {
            drawClassToolBar(cr, *bar, r, dpi, client_offset);
            return;
        }
    }
    std::wstring cls = ui.className(hwnd);
    for (auto& c : cls) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    if (cls == L"static") drawStatic(cr, hwnd, r, dpi);
    else if (cls == L"button") drawButton(cr, hwnd, r, dpi);
    else if (cls == L"edit") drawEdit(cr, hwnd, r, dpi);
    else if (cls == L"combobox") drawCombo(cr, hwnd, r, dpi);
    else if (cls == L"syslistview32") drawListView(cr, hwnd, r, dpi, client_offset);
    else if (cls == L"syslink") drawLink(cr, hwnd, r, dpi);
    else if (cls == L"msctls_trackbar32") drawTrackBar(cr, hwnd, r, dpi);
    else if (cls == L"msctls_progress32") drawProgress(cr, hwnd, r);
    else if (cls == L"systabcontrol32") drawTab(cr, hwnd, r, dpi);
    else if (cls == L"toolbarwindow32") drawToolbar(cr, hwnd, r, dpi, client_offset);
}

// The window's class paints over what the model shows: WM_PAINT with a device context at the
// client origin, then WM_NCPAINT with one at the window origin, each in wParam (where Windows
// has BeginPaint and GetWindowDC). Windows of other threads are drawn as the model shows them.
void paintByClass(cairo_t* cr, Hwnd hwnd, unsigned dpi, Point client_offset) {
    auto& ui = system();
    if (!ui.isOwnThread(hwnd)) return;
    cairo_save(cr);
    cairo_translate(cr, client_offset.x, client_offset.y);
    CairoDeviceContext client(cr, dpi);
    ui.sendMessage(hwnd, WM_PAINT, reinterpret_cast<WParam>(static_cast<DeviceContext*>(&client)), 0);
    cairo_restore(cr);
    if (!ui.isWindow(hwnd)) return;
    CairoDeviceContext whole(cr, dpi);
    ui.sendMessage(hwnd, WM_NCPAINT, reinterpret_cast<WParam>(static_cast<DeviceContext*>(&whole)), 0);
}

void drawWindowTree(cairo_t* cr, Hwnd hwnd, const Rect& root, unsigned dpi) {
    auto& ui = system();
    const Rect window = ui.getWindowRect(hwnd);
    const Point client = ui.clientToScreen(hwnd, Point{0, 0});
    cairo_save(cr);
    cairo_translate(cr, window.left - root.left, window.top - root.top);
    cairo_rectangle(cr, 0, 0, window.width(), window.height());
    cairo_clip(cr);
    drawControl(cr, hwnd, dpi, Point{client.x - window.left, client.y - window.top});
    paintByClass(cr, hwnd, dpi, Point{client.x - window.left, client.y - window.top});
    cairo_restore(cr);
    auto kids = ui.children(hwnd);
    std::reverse(kids.begin(), kids.end());  // back of the z-order first
    for (Hwnd child : kids) {
        if (ui.isWindowVisible(child)) drawWindowTree(cr, child, root, dpi);
    }
}

// A menu item's text splits at a tab into its label and its shortcut ("&Copy\tCtrl+C").
std::pair<std::wstring, std::wstring> menuLabelAndShortcut(const std::wstring& text) {
    const auto tab = text.find(L'\t');
    if (tab == std::wstring::npos) return {withoutMnemonics(text), {}};
    return {withoutMnemonics(text.substr(0, tab)), text.substr(tab + 1)};
}

// A popup menu item's text as drawn: the default item in bold.
TextStyle menuItemStyle(const MenuItemState& item) {
    TextStyle style{Align::Left, true, false};
    if (item.flags & MFS_DEFAULT) style.weight = PANGO_WEIGHT_BOLD;
    return style;
}

struct PopupMenuLayout {
    Size size;
    std::vector<Rect> items;
    int check_column = 0;
    int arrow_column = 0;
};

PopupMenuLayout popupLayout(const std::vector<MenuItemState>& items, unsigned dpi) {
    const int d = static_cast<int>(dpi);
    const int line = measureDialogFont(L"MS Shell Dlg", kDialogPoints, dpi).cy;
    PopupMenuLayout out;
    out.check_column = mulDiv(28, d, 96);
    out.arrow_column = mulDiv(24, d, 96);
    int label = 0;
    int shortcut = 0;
    for (const auto& item : items) {
        if (item.flags & MF_SEPARATOR) continue;
        const auto [text, keys] = menuLabelAndShortcut(item.text);
        label = std::max(label, textWidth(text, dpi, menuItemStyle(item)));
        shortcut = std::max(shortcut, textWidth(keys, dpi, menuItemStyle(item)));
    }
    const int width = 2 + out.check_column + label + (shortcut ? mulDiv(24, d, 96) + shortcut : 0) + out.arrow_column;
    int y = 1 + mulDiv(2, d, 96);
    for (const auto& item : items) {
        const int height = (item.flags & MF_SEPARATOR) ? mulDiv(9, d, 96) : line + mulDiv(6, d, 96);
        out.items.push_back(Rect{1, y, width - 1, y + height});
        y += height;
    }
    out.size = Size{width, y + mulDiv(2, d, 96) + 1};
    return out;
}

std::vector<Rect> menuBarLayout(const std::vector<MenuItemState>& items, unsigned dpi) {
    const int pad = mulDiv(7, static_cast<int>(dpi), 96);
    const int height = system().getSystemMetricsForDpi(SM_CYMENU, dpi);
    std::vector<Rect> out;
    int x = 0;
    for (const auto& item : items) {
        const int width = textWidth(withoutMnemonics(item.text), dpi) + 2 * pad;
        out.push_back(Rect{x, 0, x + width, height});
        x += width;
    }
    return out;
}

Snapshot toSnapshot(cairo_surface_t* surface, int width, int height) {
    cairo_surface_flush(surface);
    Snapshot out{width, height, {}};
    const auto* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    out.pixels.resize(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (int x = 0; x < width; ++x) out.pixels[static_cast<std::size_t>(y * width + x)] = row[x] & 0xFFFFFF;
    }
    return out;
}

// A check mark or, for a radio item, a bullet, centred in the rectangle.
void drawMenuCheck(cairo_t* cr, const Rect& r, bool radio, unsigned dpi, std::uint32_t color) {
    const double cx = r.left + r.width() / 2.0, cy = r.top + r.height() / 2.0, a = mulDiv(4, static_cast<int>(dpi), 96);
    setColor(cr, color);
    if (radio) {
        cairo_arc(cr, cx, cy, a * 0.75, 0, 2 * G_PI);
        cairo_fill(cr);
        return;
    }
    cairo_set_line_width(cr, std::max(1, mulDiv(2, static_cast<int>(dpi), 96)));
    cairo_move_to(cr, cx - a, cy);
    cairo_line_to(cr, cx - a / 3, cy + a * 2 / 3);
    cairo_line_to(cr, cx + a, cy - a * 2 / 3);
    cairo_stroke(cr);
}

// A menu bar's items left to right in the rectangle, the hot one highlighted.
void drawMenuBar(cairo_t* cr, HMenu menu, const Rect& bar, unsigned dpi, int hot) {
    const auto items = menuItems(menu);
    fill(cr, bar, kColorMenuBar);
    if (!items) return;
    const auto rects = menuBarLayout(*items, dpi);
    for (std::size_t i = 0; i < items->size(); ++i) {
        const auto& item = (*items)[i];
        Rect r = rects[i];
        r.offset(bar.left, bar.top);
        if (static_cast<int>(i) == hot) {
            fill(cr, r, kColorToolbarHot);
            frame(cr, r, kColorToolbarChecked);
        }
        const std::uint32_t ink = (item.flags & MF_GRAYED) ? kColorGrayText : 0x000000;
        drawText(cr, withoutMnemonics(item.text), r, dpi, TextStyle{Align::Center, true, false, ink});
    }
}

}  // namespace

Size measureDialogFont(const std::wstring&, int points, unsigned dpi) {
    MeasuringLayout measure(points, dpi);
    PangoRectangle logical{};
    pango_layout_get_extents(measure.setText(L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), nullptr, &logical);
    // Windows rounds the average width: (width / 26 + 1) / 2 over the 52 letters.
    const int width = (logical.width / PANGO_SCALE / 26 + 1) / 2;
    const int height = PANGO_PIXELS_CEIL(logical.height);
    return Size{width, height};
}

int missingGlyphs(const std::wstring& text) {
    MeasuringLayout measure(kDialogPoints, 96);
    return pango_layout_get_unknown_glyphs_count(measure.setText(text));
}

std::optional<CaptionFit> captionFit(Hwnd hwnd) {
    auto& ui = system();
    const unsigned dpi = ui.getDpiForWindow(hwnd);
    const Rect window = ui.getWindowRect(hwnd);
    const DWORD style = ui.style(hwnd);
    std::wstring cls = ui.className(hwnd);
    for (auto& c : cls) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    TextStyle text;
    useWindowFont(text, hwnd, dpi);
    const std::wstring caption = withoutMnemonics(ui.getWindowText(hwnd));
    if (cls == L"static") {
        const DWORD kind = style & SS_TYPEMASK;
        const int line = MeasuringLayout(kDialogPoints, dpi, text).size(L"X").cy;
        if (kind > 2 /* SS_RIGHT */ || window.height() >= 2 * line) return std::nullopt;
        const std::wstring shown = (style & 0x80 /* SS_NOPREFIX */) ? ui.getWindowText(hwnd) : caption;
        return CaptionFit{shown, textWidth(shown, dpi, text), window.width()};
    }
    if (cls != L"button") return std::nullopt;
    const DWORD kind = style & BS_TYPEMASK;
    const int scale = static_cast<int>(dpi);
    // A group box's caption starts at its inset and ends before the frame's right edge, as
    // drawButton places it.
    if (kind == 7 /* BS_GROUPBOX */) return CaptionFit{caption, textWidth(caption, dpi, text), window.width() - mulDiv(8, scale, 96) - 1};
    if (kind > BS_AUTORADIOBUTTON || (style & 0x2000 /* BS_MULTILINE */)) return std::nullopt;
    const bool marked = kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON;
    // A check box's or radio button's caption starts right of its mark, as drawButton places it.
    const int mark = marked ? mulDiv(13, scale, 96) + mulDiv(5, scale, 96) : 0;
    return CaptionFit{caption, textWidth(caption, dpi, text), window.width() - mark};
}

namespace {

void addTextFits(Hwnd hwnd, std::vector<CaptionFit>& out) {
    auto& ui = system();
    if (auto fit = captionFit(hwnd); fit && !fit->text.empty()) out.push_back(std::move(*fit));
    if (const TabState* t = tabState(hwnd)) {
        const unsigned dpi = ui.getDpiForWindow(hwnd);
        const TabLayout layout = tabLayout(*t, dpi);
        const int width = ui.getWindowRect(hwnd).width();
        for (std::size_t i = 0; i < t->items.size(); ++i) {
            const Rect& tab = layout.tabs[i];
            const std::wstring text = withoutMnemonics(t->items[i]);
            out.push_back(CaptionFit{text, textWidth(text, dpi), std::min(tab.right, width) - tab.left - 2 * layout.margin});
        }
    }
    for (const Hwnd child : ui.children(hwnd)) addTextFits(child, out);
}

void addMenuTextFits(HMenu menu, unsigned dpi, std::vector<CaptionFit>& out) {
    const auto items = menuItems(menu);
    if (!items) return;
    const PopupMenuLayout layout = popupLayout(*items, dpi);
    const int gap = mulDiv(24, static_cast<int>(dpi), 96);
    for (std::size_t i = 0; i < items->size(); ++i) {
        const auto& item = (*items)[i];
        if (item.flags & MF_SEPARATOR) continue;
        const auto [label, keys] = menuLabelAndShortcut(item.text);
        const Rect& r = layout.items[i];
        const int text_room = r.width() - layout.check_column - layout.arrow_column;
        const int keys_width = keys.empty() ? 0 : gap + textWidth(keys, dpi, menuItemStyle(item));
        out.push_back(CaptionFit{label, textWidth(label, dpi, menuItemStyle(item)), text_room - keys_width});
        if (item.submenu) addMenuTextFits(item.submenu, dpi, out);
    }
}

}  // namespace

std::vector<CaptionFit> windowTextFits(Hwnd hwnd) {
    auto& ui = system();
    const unsigned dpi = ui.getDpiForWindow(hwnd);
    const Rect window = ui.getWindowRect(hwnd);
    const Point origin = ui.clientToScreen(hwnd, Point{0, 0});
    std::vector<CaptionFit> out;
    const auto menu_bar = menuBarRect(hwnd);
    const int caption_bottom = menu_bar ? menu_bar->top : origin.y - window.top;
    if (caption_bottom > 0) {
        // The title as renderWindow places it: from the client area's left plus a margin to the close box.
        const auto close_box = captionCloseBox(hwnd);
        const int left = origin.x - window.left + mulDiv(8, static_cast<int>(dpi), 96);
        const std::wstring title = ui.getWindowText(hwnd);
        if (!title.empty()) out.push_back(CaptionFit{title, textWidth(title, dpi), (close_box ? close_box->left : window.width()) - left});
    }
    if (menu_bar) {
        const auto items = menuItems(getMenu(hwnd));
        const auto rects = menuBarLayout(*items, dpi);
        const int pad = mulDiv(7, static_cast<int>(dpi), 96);
        for (std::size_t i = 0; i < items->size(); ++i) {
            const std::wstring text = withoutMnemonics((*items)[i].text);
            out.push_back(CaptionFit{text, textWidth(text, dpi), std::min(rects[i].right, menu_bar->width()) - rects[i].left - 2 * pad});
        }
    }
    addTextFits(hwnd, out);
    return out;
}

std::vector<CaptionFit> popupMenuTextFits(HMenu menu, unsigned dpi) {
    std::vector<CaptionFit> out;
    addMenuTextFits(menu, dpi, out);
    return out;
}

namespace {

// A tip's text as the tooltip control draws it: in its font, wrapped to its width.
Size measureTipText(const std::wstring& text, const LogFont& font, int max_width, unsigned dpi) {
    TextStyle style;
    useFont(style, font, dpi);
    MeasuringLayout measure(kDialogPoints, dpi, style);
    PangoLayout* layout = measure.setText(text);
    if (max_width >= 0) {
        pango_layout_set_width(layout, max_width * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    return Size{w, h};
}

}  // namespace

void installMeasuredDialogFont() {
    setDialogFontMeasure(&measureDialogFont);
    setTipTextMeasure(&measureTipText);
    setTabRectsMeasure([](const TabState& tabs, unsigned dpi) { return tabLayout(tabs, dpi).tabs; });
}

Size wrappedTextSize(const std::wstring& text, int max_width, unsigned dpi) {
    MeasuringLayout measure(kDialogPoints, dpi);
    PangoLayout* layout = measure.setText(text);
    pango_layout_set_width(layout, max_width * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    return Size{w, h};
}

namespace {

// Room for `count` pixels, all of which the drawing covers. Memory a picture has not had yet is
// made resident in one call: faulted in page by page as the first fill reaches it, a window the
// size of the screen held up its first showing by tens of milliseconds.
void makeRoom(std::vector<std::uint32_t>& pixels, std::size_t count) {
    if (pixels.capacity() < count) {
        std::vector<std::uint32_t> fresh;
        fresh.reserve(count);
        const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        const auto first = (reinterpret_cast<std::uintptr_t>(fresh.data()) + page - 1) & ~(page - 1);
        const auto last = reinterpret_cast<std::uintptr_t>(fresh.data() + count) & ~(page - 1);
        // A kernel without it faults the pages in as they are drawn, as before.
        if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
        pixels.swap(fresh);
    }
    pixels.resize(count);
}

}  // namespace

Snapshot renderWindow(Hwnd hwnd) {
    Snapshot out;
    renderWindow(hwnd, out);
    return out;
}

void renderWindow(Hwnd hwnd, Snapshot& into) {
    auto& ui = system();
    const Rect window = ui.getWindowRect(hwnd);
    const unsigned dpi = ui.getDpiForWindow(hwnd);
    into.width = window.width();
    into.height = window.height();
    if (window.isEmpty()) {
        into.pixels.clear();
        return;
    }
    // Cairo draws straight into the picture's own rows (an RGB24 row is four bytes a pixel), so
    // a picture drawn again keeps its memory.
    makeRoom(into.pixels, static_cast<std::size_t>(into.width) * static_cast<std::size_t>(into.height));
    SurfacePtr surface(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(into.pixels.data()),
                                                           CAIRO_FORMAT_RGB24, into.width, into.height,
                                                           into.width * static_cast<int>(sizeof(std::uint32_t))));
    cairo_t* cr = cairo_create(surface.get());
    // Crisp one-pixel lines and shapes: no smoothing where rules check exact pixels.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);

    const Rect client = ui.getClientRect(hwnd);
    const Point origin = ui.clientToScreen(hwnd, Point{0, 0});
    const Rect client_in_window{origin.x - window.left, origin.y - window.top, origin.x - window.left + client.width(),
                                origin.y - window.top + client.height()};
    fill(cr, Rect{0, 0, window.width(), window.height()}, kColorWindow);
    const auto menu_bar = menuBarRect(hwnd);
    const int caption_bottom = menu_bar ? menu_bar->top : client_in_window.top;
    if (caption_bottom > 0) {
        // The caption: the title on white, left, in the caption strip above the menu bar and the
        // client area, with the close box at its right end when the window has a system menu.
        frame(cr, Rect{0, 0, window.width(), window.height()}, 0x888888);
        const auto close_box = captionCloseBox(hwnd);
        drawText(cr, ui.getWindowText(hwnd),
                 Rect{client_in_window.left + mulDiv(8, static_cast<int>(dpi), 96), 0, close_box ? close_box->left : window.width(),
                      caption_bottom},
                 dpi, TextStyle{Align::Left, true, false});
        if (close_box) {
            const double cx = close_box->left + close_box->width() / 2.0, cy = close_box->top + close_box->height() / 2.0;
            const double a = mulDiv(5, static_cast<int>(dpi), 96);
            setColor(cr, 0x000000);
            cairo_set_line_width(cr, std::max(1, mulDiv(1, static_cast<int>(dpi), 96)));
            cairo_move_to(cr, cx - a, cy - a);
            cairo_line_to(cr, cx + a, cy + a);
            cairo_move_to(cr, cx + a, cy - a);
            cairo_line_to(cr, cx - a, cy + a);
            cairo_stroke(cr);
        }
    }
    if (menu_bar) drawMenuBar(cr, getMenu(hwnd), *menu_bar, dpi, -1);
    fill(cr, client_in_window, kColorBtnFace);
    paintByClass(cr, hwnd, dpi, Point{client_in_window.left, client_in_window.top});
    auto kids = ui.children(hwnd);
    std::reverse(kids.begin(), kids.end());
    for (Hwnd child : kids) {
        if (ui.isWindowVisible(child)) drawWindowTree(cr, child, window, dpi);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface.get());
    // The unused byte of RGB24 is left as cairo had it.
    for (std::uint32_t& pixel : into.pixels) pixel &= 0xFFFFFF;
}

void composeWindow(Snapshot& screen, Point screen_origin, Hwnd hwnd) {
    auto& ui = system();
    const Snapshot picture = renderWindow(hwnd);
    const Rect window = ui.getWindowRect(hwnd);
    const auto region = ui.getWindowRgn(hwnd);
    const auto layered = (ui.exStyle(hwnd) & WS_EX_LAYERED) ? ui.getLayeredWindowAttributes(hwnd) : std::nullopt;
    const bool keyed = layered && (layered->flags & LWA_COLORKEY);
    const std::uint32_t key = keyed ? rgbOf(layered->color_key) : 0;
    const unsigned alpha = layered && (layered->flags & LWA_ALPHA) ? layered->alpha : 255;
    for (int y = 0; y < picture.height; ++y) {
        const int sy = window.top + y - screen_origin.y;
        if (sy < 0 || sy >= screen.height) continue;
        for (int x = 0; x < picture.width; ++x) {
            const int sx = window.left + x - screen_origin.x;
            if (sx < 0 || sx >= screen.width) continue;
            if (region && std::none_of(region->begin(), region->end(), [&](const Rect& r) { return r.contains({x, y}); })) continue;
            const std::uint32_t pixel = picture.at(x, y) & 0xFFFFFF;
            if (keyed && pixel == key) continue;
            std::uint32_t& under = screen.pixels[static_cast<std::size_t>(sy * screen.width + sx)];
            std::uint32_t mixed = 0;
            for (int shift = 0; shift <= 16; shift += 8) {
                const unsigned over = (pixel >> shift) & 0xFF;
                const unsigned below = (under >> shift) & 0xFF;
                mixed |= ((over * alpha + below * (255 - alpha) + 127) / 255) << shift;
            }
            under = 0xFF000000u | mixed;
        }
    }
}

std::vector<Rect> popupMenuItemRects(HMenu menu, unsigned dpi) {
    const auto items = menuItems(menu);
    return items ? popupLayout(*items, dpi).items : std::vector<Rect>{};
}

Snapshot renderPopupMenu(HMenu menu, unsigned dpi, int hot) {
    const auto items = menuItems(menu);
    if (!items) return {};
    const PopupMenuLayout layout = popupLayout(*items, dpi);
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.size.cx, layout.size.cy));
    cairo_t* cr = cairo_create(surface.get());
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    fill(cr, Rect{0, 0, layout.size.cx, layout.size.cy}, kColorMenu);
    frame(cr, Rect{0, 0, layout.size.cx, layout.size.cy}, kColorMenuBorder);
    const int pad = mulDiv(8, static_cast<int>(dpi), 96);
    for (std::size_t i = 0; i < items->size(); ++i) {
        const auto& item = (*items)[i];
        const Rect r = layout.items[i];
        if (item.flags & MF_SEPARATOR) {
            const int y = r.top + r.height() / 2;
            fill(cr, Rect{r.left + layout.check_column, y, r.right - pad, y + 1}, kColorMenuBorder);
            continue;
        }
        if (static_cast<int>(i) == hot) fill(cr, r, kColorMenuHighlight);
        const std::uint32_t ink = (item.flags & MF_GRAYED) ? kColorGrayText : 0x000000;
        if (item.flags & MF_CHECKED) {
            // The visual manager's check mark is centred in the column after its left edge has
            // moved right by 2 pixels at 100 %; a radio bullet keeps the middle of the column.
            const bool radio = item.flags & MFT_RADIOCHECK;
            const int shift = radio ? 0 : mulDiv(2, static_cast<int>(dpi), 96);
            drawMenuCheck(cr, Rect{r.left + shift, r.top, r.left + layout.check_column, r.bottom}, radio, dpi, ink);
        }
        const auto [label, keys] = menuLabelAndShortcut(item.text);
        const Rect text{r.left + layout.check_column, r.top, r.right - layout.arrow_column, r.bottom};
        TextStyle style = menuItemStyle(item);
        style.color = ink;
        drawText(cr, label, text, dpi, style);
        style.align = Align::Right;
        drawText(cr, keys, text, dpi, style);
        if (item.submenu) {
            // The submenu's arrow: a small triangle pointing right.
            const double cx = r.right - layout.arrow_column / 2.0, cy = r.top + r.height() / 2.0, a = mulDiv(4, static_cast<int>(dpi), 96);
            setColor(cr, ink);
            cairo_move_to(cr, cx - a / 2, cy - a);
            cairo_line_to(cr, cx + a / 2, cy);
            cairo_line_to(cr, cx - a / 2, cy + a);
            cairo_close_path(cr);
            cairo_fill(cr);
        }
    }
    cairo_destroy(cr);
    return toSnapshot(surface.get(), layout.size.cx, layout.size.cy);
}

std::vector<Rect> menuBarItemRects(HMenu menu, unsigned dpi) {
    const auto items = menuItems(menu);
    return items ? menuBarLayout(*items, dpi) : std::vector<Rect>{};
}

Snapshot renderMenuBar(HMenu menu, int width, unsigned dpi, int hot) {
    const int height = system().getSystemMetricsForDpi(SM_CYMENU, dpi);
    if (!menuItems(menu) || width <= 0 || height <= 0) return {};
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    cairo_t* cr = cairo_create(surface.get());
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    drawMenuBar(cr, menu, Rect{0, 0, width, height}, dpi, hot);
    cairo_destroy(cr);
    return toSnapshot(surface.get(), width, height);
}

std::optional<Rect> menuBarRect(Hwnd hwnd) {
    auto& ui = system();
    if (getMenu(hwnd) == 0) return std::nullopt;
    const Rect window = ui.getWindowRect(hwnd);
    const Rect client = ui.getClientRect(hwnd);
    const Point origin = ui.clientToScreen(hwnd, Point{0, 0});
    const int height = ui.getSystemMetricsForDpi(SM_CYMENU, ui.getDpiForWindow(hwnd));
    const int top = origin.y - window.top - height;
    if (top < 0) return std::nullopt;
    return Rect{origin.x - window.left, top, origin.x - window.left + client.width(), top + height};
}

std::optional<Rect> captionCloseBox(Hwnd hwnd) {
    auto& ui = system();
    const DWORD style = ui.style(hwnd);
    if ((style & WS_CAPTION) != WS_CAPTION || !(style & WS_SYSMENU)) return std::nullopt;
    const Rect window = ui.getWindowRect(hwnd);
    const Point origin = ui.clientToScreen(hwnd, Point{0, 0});
    const auto bar = menuBarRect(hwnd);
    const int bottom = bar ? bar->top : origin.y - window.top;
    if (bottom <= 1) return std::nullopt;
    // A square of the caption's height at its right end.
    return Rect{window.width() - 1 - bottom, 1, window.width() - 1, bottom};
}

HImageList imageListFromStrip(const core::Bytes& png, int cx, int cy) {
    if (cx <= 0 || cy <= 0) return 0;
    const SurfacePtr strip = pngSurface(png);
    if (!strip) return 0;
    const int count = cairo_image_surface_get_width(strip.get()) / cx;
    if (count <= 0) return 0;
    const HImageList list = imageListCreate(cx, cy);
    for (int i = 0; i < count; ++i) {
        SurfacePtr tile(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cx, cy));
        cairo_t* cr = cairo_create(tile.get());
        cairo_set_source_surface(cr, strip.get(), -i * cx, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(tile.get());
        // Cairo's ARGB32 is premultiplied, 32 bits a pixel: the image list's own layout.
        Image image{cx, cy, std::vector<std::uint32_t>(static_cast<std::size_t>(cx * cy))};
        const auto* data = cairo_image_surface_get_data(tile.get());
        const int stride = cairo_image_surface_get_stride(tile.get());
        for (int y = 0; y < cy; ++y) {
            std::memcpy(image.pixels.data() + static_cast<std::size_t>(y * cx), data + y * stride, static_cast<std::size_t>(cx) * 4);
        }
        imageListAdd(list, std::move(image));
    }
    return list;
}

core::Result<void> writePng(const Snapshot& snapshot, const std::string& path) {
    if (snapshot.width <= 0 || snapshot.height <= 0) return core::makeError(std::errc::invalid_argument, "empty snapshot");
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, snapshot.width, snapshot.height));
    cairo_surface_flush(surface.get());
    auto* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < snapshot.height; ++y) {
        std::memcpy(data + y * stride, snapshot.pixels.data() + static_cast<std::size_t>(y * snapshot.width), static_cast<std::size_t>(snapshot.width) * 4);
    }
    cairo_surface_mark_dirty(surface.get());
    if (cairo_surface_write_to_png(surface.get(), path.c_str()) != CAIRO_STATUS_SUCCESS) {
        return core::makeError(std::errc::io_error, "write " + path);
    }
    return core::ok();
}

}  // namespace platform::ui
