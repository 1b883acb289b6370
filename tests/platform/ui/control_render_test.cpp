#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/font.hpp"
#include "platform/ui/controls/image_list.hpp"
#include "platform/ui/controls/menu.hpp"
#include "platform/ui/render/caption_fit.hpp"
#include "platform/ui/render/renderer.hpp"
#include "platform/ui/system_classes.hpp"
#include "platform/ui/wide_text.hpp"
#include "tests/platform/ui/control_owner_test.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

namespace platform::ui {
namespace {

constexpr std::uint32_t kButtonPictureRed = 0xFF0000;

LResult imageOwnerProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    return system().defWindowProc(hwnd, message, wparam, lparam);
}

// A one-image list of a solid opaque red square: an icon as the model keeps icons.
HImageList redIcon(int side) {
    const HImageList icon = imageListCreate(side, side);
    imageListAdd(icon, Image{side, side, std::vector<std::uint32_t>(static_cast<std::size_t>(side * side), 0xFFFF0000u)});
    return icon;
}

// The columns and rows of a part of a snapshot that hold pixels of a colour (or, with
// `dark`, ink: any pixel darker than mid-grey).
struct InkBox {
    int left = -1;
    int right = -1;
    int top = -1;
    int bottom = -1;
    int count = 0;
    int height() const { return count == 0 ? 0 : bottom - top + 1; }
};
InkBox inkBox(const Snapshot& shot, const Rect& area, std::optional<std::uint32_t> color) {
    InkBox box;
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            const std::uint32_t p = shot.at(x, y);
            const bool hit = color ? p == *color : ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 0x60;
            if (!hit) continue;
            box.left = box.count == 0 ? x : std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = box.count == 0 ? y : box.top;
            box.bottom = y;
            ++box.count;
        }
    }
    return box;
}

class ButtonImageTest : public ControlOwnerTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(openOwner(&imageOwnerProc, WS_POPUP | WS_VISIBLE, 300, 100));
        icon_ = redIcon(16);
    }
    void TearDown() override {
        ControlOwnerTest::TearDown();
        imageListDestroy(icon_);
    }
    Hwnd button(DWORD style, const wchar_t* text) {
        return ui_->createWindowEx(0, L"BUTTON", text, WS_CHILD | WS_VISIBLE | style, 10, 10, 120, 40, owner_, 1091);
    }

    HImageList icon_ = 0;
};

TEST_F(ButtonImageTest, KeepsOneImageOfEitherKindAndAnswersTheOneItReplaced) {
    const Hwnd b = button(BS_PUSHBUTTON | BS_ICON, L"Mute");
    constexpr std::uintptr_t kBitmap = 0x3001;  // answered as given: the button does not look into it
    EXPECT_EQ(send(b, BM_SETIMAGE, IMAGE_ICON, static_cast<LParam>(icon_)), 0);
    EXPECT_EQ(send(b, BM_GETIMAGE, IMAGE_ICON), static_cast<LResult>(icon_));
    EXPECT_EQ(send(b, BM_GETIMAGE, IMAGE_BITMAP), 0) << "an icon is no bitmap";
    EXPECT_EQ(send(b, BM_SETIMAGE, 7, static_cast<LParam>(kBitmap)), 0) << "an unknown kind is refused";
    EXPECT_EQ(send(b, BM_GETIMAGE, IMAGE_ICON), static_cast<LResult>(icon_));
    EXPECT_EQ(send(b, BM_SETIMAGE, IMAGE_BITMAP, static_cast<LParam>(kBitmap)), static_cast<LResult>(icon_));
    EXPECT_EQ(send(b, BM_GETIMAGE, IMAGE_ICON), 0);
    EXPECT_EQ(send(b, BM_GETIMAGE, IMAGE_BITMAP), static_cast<LResult>(kBitmap));
    send(b, BM_SETCHECK, BST_CHECKED);
    EXPECT_EQ(buttonState(b).image, kBitmap) << "the check state lives beside the image";
    EXPECT_EQ(send(b, BM_GETCHECK), static_cast<LResult>(BST_CHECKED));
    ui_->destroyWindow(b);
    EXPECT_EQ(buttonState(b).image, 0u) << "forgotten with the window";
}

// Where a button's icon shows and whether its caption does, by style and state (the button
// spans x 10-130, y 10-50 of the owner; the caption's ink is looked for right of the middle).
TEST_F(ButtonImageTest, AnIconShowsAloneOrLeftOfTheCaptionAndFadedWhenDisabled) {
    struct Case {
        const char* name;
        DWORD style;
        bool with_icon;
        bool enabled;
        bool icon_centred;  // else left of the middle
        bool caption;
        bool pure_red;
    };
    const Case cases[] = {
        {"icon style shows the icon alone, centred", BS_ICON, true, true, true, false, true},
        {"icon style without an icon shows the caption", BS_ICON, false, true, false, true, false},
        {"plain button shows the icon beside the caption", 0, true, true, false, true, true},
        {"disabled shows the icon faded", BS_ICON, true, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Hwnd b = button(BS_PUSHBUTTON | c.style, L"Mute");
        if (c.with_icon) send(b, BM_SETIMAGE, IMAGE_ICON, static_cast<LParam>(icon_));
        ui_->enableWindow(b, c.enabled);
        const Snapshot shot = renderWindow(owner_);
        const InkBox red = inkBox(shot, Rect{10, 10, 130, 50}, kButtonPictureRed);
        // Faded red is still reddish: its box is found by "more red than anything else".
        InkBox reddish;
        for (int y = 10; y < 50; ++y) {
            for (int x = 10; x < 130; ++x) {
                const std::uint32_t p = shot.at(x, y);
                if (((p >> 16) & 0xFF) > ((p >> 8) & 0xFF) + 0x30 && reddish.count++ == 0) reddish.left = x;
            }
        }
        EXPECT_EQ(red.count > 0, c.pure_red);
        if (c.with_icon) {
            EXPECT_EQ(reddish.count, 16 * 16) << "the icon at its own size";
            const int middle = reddish.left + 8;
            if (c.icon_centred) EXPECT_NEAR(middle, 70, 1);
            else EXPECT_LT(middle, 60);
        } else {
            EXPECT_EQ(reddish.count, 0);
        }
        EXPECT_EQ(inkBox(shot, Rect{c.with_icon ? 80 : 60, 12, 128, 48}, std::nullopt).count > 0, c.caption);
        ui_->destroyWindow(b);
    }
}

class RenderIntoTest : public ControlOwnerTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(openOwner(&imageOwnerProc, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 240, 160));
        ui_->setWindowText(owner_, L"Reused");
        ui_->createWindowEx(0, WC_STATIC, L"Hg", WS_CHILD | WS_VISIBLE, 10, 10, 100, 40, owner_, 1038);
    }
};

// The host draws each window again and again into the memory of an earlier picture; whatever
// that memory held (another window's larger or smaller picture) must not show through.
TEST_F(RenderIntoTest, APictureDrawnIntoReusedMemoryEqualsAFreshOne) {
    const Snapshot fresh = renderWindow(owner_);
    ASSERT_GT(inkBox(fresh, Rect{0, 0, fresh.width, fresh.height}, std::nullopt).count, 0) << "the picture has ink to compare";
    // Memory left as nothing the renderer draws: any of it left over shows as this colour.
    constexpr std::uint32_t kLeftOver = 0x12345678;
    struct Case {
        const char* name;
        int width;
        int height;
    };
    const Case cases[] = {
        {"nothing before", 0, 0},
        {"a larger picture before", 400, 300},
        {"a smaller picture before", 20, 10},
        {"a picture of the same size before", fresh.width, fresh.height},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Snapshot reused{c.width, c.height, std::vector<std::uint32_t>(static_cast<std::size_t>(c.width * c.height), kLeftOver)};
        renderWindow(owner_, reused);
        EXPECT_EQ(reused.width, fresh.width);
        EXPECT_EQ(reused.height, fresh.height);
        EXPECT_TRUE(reused.pixels == fresh.pixels);
        EXPECT_TRUE(std::all_of(reused.pixels.begin(), reused.pixels.end(), [](std::uint32_t p) { return p <= 0xFFFFFF; }))
            << "0xRRGGBB only";
    }
}

class WindowFontTest : public ControlOwnerTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(openOwner(&imageOwnerProc, WS_POPUP | WS_VISIBLE, 300, 120)); }

    // The ink of a static's text "Hg" drawn with the font (0: none set).
    InkBox staticInk(HFont font) {
        const Hwnd text = ui_->createWindowEx(0, WC_STATIC, L"Hg", WS_CHILD | WS_VISIBLE, 10, 10, 200, 80, owner_, 1038);
        if (font != 0) send(text, WM_SETFONT, static_cast<WParam>(font), 1);
        const InkBox box = inkBox(renderWindow(owner_), Rect{10, 10, 210, 90}, std::nullopt);
        ui_->destroyWindow(text);
        return box;
    }
};

TEST_F(WindowFontTest, AWindowKeepsTheFontItWasGiven) {
    const Hwnd text = ui_->createWindowEx(0, WC_STATIC, L"", WS_CHILD, 0, 0, 10, 10, owner_, 1);
    EXPECT_EQ(send(text, WM_GETFONT), 0) << "none until one is set";
    const HFont font = createFontIndirect(LogFont{L"MS Shell Dlg", -9, FW_NORMAL});
    send(text, WM_SETFONT, static_cast<WParam>(font), 0);
    EXPECT_EQ(send(text, WM_GETFONT), static_cast<LResult>(font));
    EXPECT_EQ(fontLogFont(font)->height, -9);
    EXPECT_TRUE(deleteFont(font));
    EXPECT_FALSE(fontLogFont(font));
    EXPECT_FALSE(deleteFont(font)) << "deleted once";
}

// The renderer honours a window's font: its height (characters' or cell's) and weight; a
// deleted font falls back to the dialog font. At 96 DPI the dialog font's characters are 11
// pixels high.
TEST_F(WindowFontTest, TextShowsInTheWindowsFont) {
    const InkBox plain = staticInk(0);
    ASSERT_GT(plain.count, 0);
    const HFont same = createFontIndirect(LogFont{L"MS Shell Dlg", -11});
    const HFont large = createFontIndirect(LogFont{L"MS Shell Dlg", -22});
    const HFont large_cell = createFontIndirect(LogFont{L"MS Shell Dlg", 26});
    const HFont bold = createFontIndirect(LogFont{L"MS Shell Dlg", -11, FW_BOLD});
    const HFont gone = createFontIndirect(LogFont{L"MS Shell Dlg", -22});
    deleteFont(gone);

    const InkBox as_plain = staticInk(same);
    EXPECT_EQ(as_plain.height(), plain.height());
    EXPECT_EQ(as_plain.count, plain.count) << "the dialog font's own size draws alike";
    const InkBox twice = staticInk(large);
    EXPECT_GE(twice.height(), plain.height() * 17 / 10);
    EXPECT_LE(twice.height(), plain.height() * 23 / 10);
    const InkBox cell = staticInk(large_cell);
    EXPECT_GT(cell.height(), plain.height() * 3 / 2) << "a cell height grows the characters too";
    EXPECT_LT(cell.height(), twice.height() + 3);
    const InkBox heavy = staticInk(bold);
    EXPECT_GT(heavy.count, plain.count * 5 / 4) << "a bold weight inks more";
    const InkBox fallback = staticInk(gone);
    EXPECT_EQ(fallback.count, plain.count);

    for (const HFont font : {same, large, large_cell, bold}) deleteFont(font);
}

// A button's caption takes its font too.
TEST_F(WindowFontTest, AButtonsCaptionShowsInItsFont) {
    const HFont large = createFontIndirect(LogFont{L"MS Shell Dlg", -22});
    int heights[2] = {};
    for (int i = 0; i < 2; ++i) {
        const Hwnd b = ui_->createWindowEx(0, L"BUTTON", L"Hg", WS_CHILD | WS_VISIBLE, 10, 10, 200, 80, owner_, 1);
        if (i == 1) send(b, WM_SETFONT, static_cast<WParam>(large), 1);
        heights[i] = inkBox(renderWindow(owner_), Rect{12, 12, 208, 88}, std::nullopt).height();
        ui_->destroyWindow(b);
    }
    EXPECT_GE(heights[1], heights[0] * 17 / 10);
    deleteFont(large);
}

// ---- One-line texts and the width their places give them -----------------------------------

class TextFitTest : public ControlOwnerTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(openOwner(&imageOwnerProc, WS_POPUP | WS_VISIBLE, 800, 400)); }
    // The window's texts that need more width than they have.
    std::vector<std::wstring> cut(Hwnd window) {
        std::vector<std::wstring> out;
        for (const auto& fit : windowTextFits(window))
            if (fit.needed > fit.room) out.push_back(fit.text);
        return out;
    }
};

// Each kind of one-line text is told cut when its place is narrower than the text, and whole in
// a place wide enough: the same text in the same kind of window at two widths.
TEST_F(TextFitTest, EachKindOfOneLineTextIsToldCutOnlyWhereItsPlaceIsTooNarrow) {
    const std::wstring text = L"Clipboard Text Sync:";
    struct Case {
        const char* kind;
        std::function<Hwnd(int width)> make;  // a window showing `text` in a place of about that width
    };
    const Case cases[] = {
        {"static", [&](int w) { return ui_->createWindowEx(0, L"STATIC", text, WS_CHILD | WS_VISIBLE, 0, 0, w, 13, owner_, 1); }},
        {"push button", [&](int w) { return ui_->createWindowEx(0, L"BUTTON", text, WS_CHILD | WS_VISIBLE, 0, 0, w, 23, owner_, 1); }},
        {"check box",
         [&](int w) { return ui_->createWindowEx(0, L"BUTTON", text, WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 0, 0, w, 13, owner_, 1); }},
        {"group box", [&](int w) { return ui_->createWindowEx(0, L"BUTTON", text, WS_CHILD | WS_VISIBLE | 7, 0, 0, w, 60, owner_, 1); }},
        {"tab",
         [&](int w) {
             const Hwnd tabs = ui_->createWindowEx(0, WC_TABCONTROL, L"", WS_CHILD | WS_VISIBLE, 0, 0, w, 60, owner_, 1);
             TcItem item{TCIF_TEXT, text.c_str()};
             send(tabs, TCM_INSERTITEMW, 0, reinterpret_cast<LParam>(&item));
             return tabs;
         }},
        {"caption",
         [&](int w) { return ui_->createWindowEx(0, L"Owner", text, WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU, 0, 0, w, 80, {}, 0); }},
        {"menu bar",
         [&](int w) {
             const Hwnd top = ui_->createWindowEx(0, L"Owner", L"", WS_POPUP | WS_VISIBLE | WS_CAPTION, 0, 0, w, 80, {}, 0);
             const HMenu bar = createMenu();
             appendMenu(bar, MF_STRING, 1, text);
             setMenu(top, bar);
             return top;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const Hwnd wide = c.make(400);
        EXPECT_EQ(cut(wide), std::vector<std::wstring>{});
        const Hwnd narrow = c.make(70);
        EXPECT_EQ(cut(narrow), std::vector<std::wstring>{text});
        for (const Hwnd window : {wide, narrow}) {
            if (const HMenu bar = getMenu(window)) {
                setMenu(window, 0);
                destroyMenu(bar);
            }
            ui_->destroyWindow(window);
        }
    }
}

// A popup menu is as wide as its widest item in the weight it is drawn in: a default item, drawn
// bold, gets the room of its bold text, which a regular item of the same text would not need.
TEST_F(TextFitTest, APopupMenuGivesItsBoldDefaultItemTheRoomOfItsBoldText) {
    const HMenu menu = createPopupMenu();
    appendMenu(menu, MF_STRING, 1, L"Open Velmar Center");
    appendMenu(menu, MF_SEPARATOR, 0, {});
    appendMenu(menu, MF_STRING, 2, L"Exit");
    const HMenu regular = createPopupMenu();
    appendMenu(regular, MF_STRING, 1, L"Open Velmar Center");
    setMenuDefaultItem(menu, 1, false);
    for (const unsigned dpi : {96u, 144u}) {
        SCOPED_TRACE(dpi);
        const auto fits = popupMenuTextFits(menu, dpi);
        ASSERT_EQ(fits.size(), 2u) << "separators have no text";
        for (const auto& fit : fits) EXPECT_LE(fit.needed, fit.room) << narrow(fit.text);
        EXPECT_GT(fits[0].needed, popupMenuTextFits(regular, dpi)[0].needed) << "the default item is measured bold";
    }
    destroyMenu(menu);
    destroyMenu(regular);
}

}  // namespace
}  // namespace platform::ui
