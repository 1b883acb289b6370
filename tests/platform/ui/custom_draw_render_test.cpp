#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/custom_draw.hpp"
#include "platform/ui/controls/list_view.hpp"
#include "platform/ui/controls/menu.hpp"
#include "platform/ui/controls/toolbar.hpp"
#include "platform/ui/dialog_manager.hpp"
#include "platform/ui/render/renderer.hpp"
#include "platform/ui/resource_module.hpp"
#include "platform/ui/resources/resource_script.hpp"
#include "tests/platform/ui/control_owner_test.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <tuple>
#include <vector>

namespace platform::ui {
namespace {

// One custom-draw stage as the parent saw it.
struct Stage {
    DWORD stage = 0;
    std::uintptr_t item = 0;
    int sub_item = 0;
    bool operator==(const Stage&) const = default;
};
std::vector<Stage> g_stages;
// The parent's answer to each stage; it may also draw or change colours through the record.
std::function<LResult(NmCustomDraw&)> g_answer;

LResult customDrawParentProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    if (message == WM_NOTIFY) {
        auto* h = reinterpret_cast<NmHdr*>(lparam);
        if (h->code != NM_CUSTOMDRAW) return 0;
        auto* n = reinterpret_cast<NmCustomDraw*>(lparam);
        const bool list = system().className(h->hwndFrom) == WC_LISTVIEW;
        g_stages.push_back({n->dwDrawStage, n->dwItemSpec, list ? reinterpret_cast<NmLvCustomDraw*>(lparam)->iSubItem : 0});
        return g_answer ? g_answer(*n) : CDRF_DODEFAULT;
    }
    return system().defWindowProc(hwnd, message, wparam, lparam);
}

constexpr std::uint32_t kRed = 0xFF0000;
constexpr std::uint32_t kBlue = 0x0000FF;

class CustomDrawTest : public ControlOwnerTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(openOwner(&customDrawParentProc, WS_POPUP | WS_VISIBLE, 400, 300));
        g_stages.clear();
        g_answer = nullptr;
    }
    void TearDown() override {
        g_answer = nullptr;
        ControlOwnerTest::TearDown();
    }

    // A report list at (10, 10) of the parent: two columns, two rows.
    Hwnd reportList() {
        const Hwnd list = ui_->createWindowEx(0, WC_LISTVIEW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 10, 10, 300, 150, owner_, 1130);
        for (int c = 0; c < 2; ++c) {
            LvColumn column{0, 0, 120, c == 0 ? L"Folder" : L"Mode"};
            send(list, LVM_INSERTCOLUMNW, static_cast<WParam>(c), reinterpret_cast<LParam>(&column));
        }
        for (int i = 0; i < 2; ++i) {
            std::wstring text = i == 0 ? L"Music" : L"Photos";
            LvItem item{LVIF_TEXT | LVIF_PARAM, i, 0, 0, 0, text.data(), 0, 0, 100 + i};
            send(list, LVM_INSERTITEMW, static_cast<WParam>(i), reinterpret_cast<LParam>(&item));
            std::wstring mode = L"Read Only";
            LvItem sub{LVIF_TEXT, i, 1, 0, 0, mode.data(), 0, 0, 0};
            send(list, LVM_SETITEMW, 0, reinterpret_cast<LParam>(&sub));
        }
        return list;
    }
    // A point of the parent's snapshot: near the right end of a cell, away from its text.
    static Point cellPoint(Hwnd list, int item, int column) {
        const Rect row = listViewItemRect(list, item, LVIR_BOUNDS);
        const int right = column == 0 ? 120 : 240;
        return Point{10 + right - 3, 10 + (row.top + row.bottom) / 2};
    }
};

TEST_F(CustomDrawTest, ListStagesFollowTheParentsAnswersAndItsColoursAndDrawingShow) {
    const Hwnd list = reportList();
    g_answer = [](NmCustomDraw& n) -> LResult {
        auto& lv = reinterpret_cast<NmLvCustomDraw&>(n);
        switch (n.dwDrawStage) {
            case CDDS_PREPAINT: return CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT;
            case CDDS_ITEMPREPAINT:
                if (n.dwItemSpec == 0) {
                    lv.clrTextBk = makeColorRef(0xFF, 0, 0);
                    return CDRF_DODEFAULT;
                }
                return CDRF_NOTIFYSUBITEMDRAW;
            case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
                if (lv.iSubItem == 1) {
                    // The drop-down cell, drawn by the parent itself.
                    n.hdc->fillRect(n.rc, makeColorRef(0, 0, 0xFF));
                    n.hdc->drawText(L"Read && Write", n.rc, DT_SINGLELINE | DT_VCENTER, makeColorRef(0xFF, 0xFF, 0xFF));
                    return CDRF_SKIPDEFAULT;
                }
                return CDRF_NOTIFYPOSTPAINT;
            default: return CDRF_DODEFAULT;
        }
    };
    const Snapshot shot = renderWindow(owner_);
    const std::vector<Stage> expected{
        {CDDS_PREPAINT, 0, 0},
        {CDDS_ITEMPREPAINT, 0, 0},
        {CDDS_ITEMPREPAINT, 1, 0},
        {CDDS_ITEMPREPAINT | CDDS_SUBITEM, 1, 0},
        {CDDS_ITEMPOSTPAINT | CDDS_SUBITEM, 1, 0},
        {CDDS_ITEMPREPAINT | CDDS_SUBITEM, 1, 1},
        {CDDS_POSTPAINT, 0, 0},
    };
    EXPECT_EQ(g_stages, expected);
    struct Rule {
        const char* what;
        int item, column;
        std::uint32_t color;
    };
    const Rule rules[] = {
        {"item 0 on the parent's background colour", 0, 0, kRed},
        {"the same colour under its second column", 0, 1, kRed},
        {"item 1 drawn as usual", 1, 0, kColorWindow},
        {"the cell the parent drew", 1, 1, kBlue},
    };
    for (const auto& rule : rules) {
        SCOPED_TRACE(rule.what);
        const Point p = cellPoint(list, rule.item, rule.column);
        EXPECT_EQ(shot.at(p.x, p.y), rule.color);
    }
}

TEST_F(CustomDrawTest, WithoutItemNotificationsOnlyThePaintStageIsHeardAndSkipDefaultDrawsNothing) {
    const Hwnd list = reportList();
    LvItem select{LVIF_STATE, 0, 0, LVIS_SELECTED, LVIS_SELECTED, nullptr, 0, 0, 0};
    send(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LParam>(&select));

    Snapshot shot = renderWindow(owner_);
    EXPECT_EQ(g_stages, (std::vector<Stage>{{CDDS_PREPAINT, 0, 0}}));
    const Point p = cellPoint(list, 0, 1);
    EXPECT_EQ(shot.at(p.x, p.y), kColorSelection);

    g_stages.clear();
    g_answer = [](NmCustomDraw&) { return CDRF_SKIPDEFAULT; };
    shot = renderWindow(owner_);
    EXPECT_EQ(g_stages, (std::vector<Stage>{{CDDS_PREPAINT, 0, 0}}));
    EXPECT_EQ(shot.at(p.x, p.y), kColorWindow);
}

class ToolbarDrawTest : public CustomDrawTest {
protected:
    void SetUp() override {
        CustomDrawTest::SetUp();
        bar_ = ui_->createWindowEx(0, TOOLBARCLASSNAME, L"", WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT, 0, 0, 400, 30, owner_, 0xE800);
        const TbButton buttons[] = {
            {0, 32794, TBSTATE_ENABLED | TBSTATE_CHECKED, BTNS_CHECK, 0, nullptr},
            {0, 0, TBSTATE_ENABLED, BTNS_SEP, 0, nullptr},
            {1, 32795, TBSTATE_ENABLED, BTNS_BUTTON, 0, nullptr},
        };
        send(bar_, TB_ADDBUTTONSW, 3, reinterpret_cast<LParam>(buttons));
        g_stages.clear();
    }
    // A point inside a button, off its (absent) picture: its top-left corner, one pixel in.
    Point inside(int index) {
        const Rect r = toolbarButtonRect(bar_, index);
        return Point{r.left + 1, r.top + 1};
    }
    Hwnd bar_;
};

TEST_F(ToolbarDrawTest, ButtonStatesShowAndTheParentsAnswersChangeThem) {
    struct Case {
        const char* name;
        LResult item_answer;
        COLORREF face;
        std::uint32_t checked_inside;  // one pixel inside the checked button's frame
        std::uint32_t checked_edge;    // the frame's corner
    };
    const Case cases[] = {
        {"default", CDRF_DODEFAULT, CLR_DEFAULT, kColorToolbarChecked, kColorToolbarEdge},
        {"no edges", TBCDRF_NOEDGES, CLR_DEFAULT, kColorToolbarChecked, kColorToolbarChecked},
        {"no background", TBCDRF_NOBACKGROUND | TBCDRF_NOEDGES, CLR_DEFAULT, kColorBtnFace, kColorBtnFace},
        {"the parent's face colour", TBCDRF_USECDCOLORS | TBCDRF_NOBACKGROUND | TBCDRF_NOEDGES, makeColorRef(0xFF, 0, 0), kRed, kRed},
        {"skipped", CDRF_SKIPDEFAULT, CLR_DEFAULT, kColorBtnFace, kColorBtnFace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_stages.clear();
        g_answer = [&c](NmCustomDraw& n) -> LResult {
            if (n.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
            reinterpret_cast<NmTbCustomDraw&>(n).clrBtnFace = c.face;
            return c.item_answer;
        };
        const Snapshot shot = renderWindow(owner_);
        // The separator has no item stage.
        const std::vector<Stage> expected{{CDDS_PREPAINT, 0, 0}, {CDDS_ITEMPREPAINT, 32794, 0}, {CDDS_ITEMPREPAINT, 32795, 0}};
        EXPECT_EQ(g_stages, expected);
        const Rect checked = toolbarButtonRect(bar_, 0);
        EXPECT_EQ(shot.at(checked.left + 2, checked.top + 2), c.checked_inside);
        EXPECT_EQ(shot.at(checked.left, checked.top), c.checked_edge);
        // The plain button is never filled unless the parent gives its own face colour.
        const Point plain = inside(2);
        EXPECT_EQ(shot.at(plain.x, plain.y), c.face == CLR_DEFAULT ? kColorBtnFace : kRed);
    }
}

TEST_F(ToolbarDrawTest, TheItemStageCarriesTheButtonsState) {
    send(bar_, TB_ENABLEBUTTON, 32795, 0);
    std::vector<UINT> states;
    g_answer = [&states](NmCustomDraw& n) -> LResult {
        if (n.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
        states.push_back(n.uItemState);
        return CDRF_DODEFAULT;
    };
    renderWindow(owner_);
    EXPECT_EQ(states, (std::vector<UINT>{CDIS_CHECKED, CDIS_DISABLED}));
}

TEST_F(ToolbarDrawTest, ButtonsShowTheirPicturesCutFromTheStrip) {
    // A strip of two 16 x 15 pictures, red then blue, written and read back as a PNG file.
    Snapshot strip{32, 15, std::vector<std::uint32_t>(32 * 15, kRed)};
    for (int y = 0; y < 15; ++y) {
        for (int x = 16; x < 32; ++x) strip.pixels[static_cast<std::size_t>(y * 32 + x)] = kBlue;
    }
    tests::TempDir dir;
    const auto path = (dir.path() / "strip.png").string();
    ASSERT_TRUE(writePng(strip, path));
    std::ifstream in(path, std::ios::binary);
    const core::Bytes png{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    EXPECT_EQ(imageListFromStrip(core::Bytes{1, 2, 3}, 16, 15), 0u) << "no PNG";
    EXPECT_EQ(imageListFromStrip(png, 40, 15), 0u) << "narrower than one picture";
    const HImageList images = imageListFromStrip(png, 16, 15);
    ASSERT_EQ(imageListGetImageCount(images), 2);
    EXPECT_EQ(imageListData(images)->images[1].pixels[0], 0xFF0000FFu) << "opaque premultiplied blue";

    send(bar_, TB_SETIMAGELIST, 0, static_cast<LParam>(images));
    const Snapshot shot = renderWindow(owner_);
    struct Rule {
        int index;
        std::uint32_t color;
    };
    for (const Rule rule : {Rule{0, kRed}, Rule{2, kBlue}}) {
        SCOPED_TRACE(rule.index);
        const Rect r = toolbarButtonRect(bar_, rule.index);
        // The picture sits centred, 3 pixels below the button's top at 96 DPI.
        EXPECT_EQ(shot.at(r.left + r.width() / 2, r.top + 3 + 7), rule.color);
    }
    send(bar_, TB_SETIMAGELIST, 0, 0);
    imageListDestroy(images);
}

core::Bytes pngOf(std::uint32_t color, const std::filesystem::path& folder) {
    const auto path = (folder / "p.png").string();
    EXPECT_TRUE(writePng(Snapshot{8, 8, std::vector<std::uint32_t>(64, color)}, path));
    std::ifstream in(path, std::ios::binary);
    return core::Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A picture static on a 150 % monitor shows the picture's 150 % drawing; at 125 %, which has
// none, the 100 % one.
TEST(ScaledPictureDrawTest, AStaticShowsTheDrawingForItsMonitorsDpi) {
    tests::TempDir dir;
    ResourcePack pack;
    pack.bitmaps[393] = PictureResource{pngOf(kRed, dir.path()), {{150, pngOf(kBlue, dir.path())}}};
    ResourceModule::setCurrent(std::make_shared<ResourceModule>(pack));
    for (const auto& [dpi, color] : {std::pair{144u, kBlue}, std::pair{120u, kRed}, std::pair{96u, kRed}}) {
        SCOPED_TRACE(dpi);
        WindowSystem::Options options;
        options.monitors = {MonitorInfo{Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1040}, dpi, true, L"m"}};
        auto created = WindowSystem::create(options);
        ASSERT_TRUE(created);
        auto ui = std::move(created.value());
        initCommonControls();
        ui->registerClass(WindowClass{L"Parent", &customDrawParentProc, 0, 0});
        const Hwnd parent = ui->createWindowEx(0, L"Parent", L"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, {}, 0);
        DialogItemTemplate item;
        item.picture_id = 393;
        ui->createWindowEx(0, WC_STATIC, L"", WS_CHILD | WS_VISIBLE | SS_BITMAP, 10, 10, 40, 40, parent, 1069, &item);
        const Snapshot shot = renderWindow(parent);
        EXPECT_EQ(shot.at(30, 30), color);
        ui->destroyWindow(parent);
    }
    ResourceModule::setCurrent(nullptr);
}

class MenuDrawTest : public CustomDrawTest {};

TEST_F(MenuDrawTest, PopupItemsShowTheirHighlightChecksAndSeparators) {
    const HMenu menu = createPopupMenu();
    appendMenu(menu, MF_STRING | MF_CHECKED, 32834, L"Large icons");
    appendMenu(menu, MF_SEPARATOR, 0, L"");
    appendMenu(menu, MF_STRING | MF_CHECKED | MFT_RADIOCHECK, 32934, L"&Enabled");
    appendMenu(menu, MF_STRING | MF_GRAYED, 32935, L"&Disabled\tCtrl+D");
    const Snapshot shot = renderPopupMenu(menu, 96, 3);
    const auto rects = popupMenuItemRects(menu, 96);
    ASSERT_EQ(rects.size(), 4u);
    EXPECT_EQ(shot.width, rects[0].right + 1);
    EXPECT_EQ(shot.at(0, 0), kColorMenuBorder);
    EXPECT_EQ(shot.at(rects[3].right - 2, rects[3].top + 1), kColorMenuHighlight) << "the hot item";
    EXPECT_EQ(shot.at(rects[0].right - 2, rects[0].top + 1), kColorMenu);
    const int separator_y = rects[1].top + rects[1].height() / 2;
    EXPECT_EQ(shot.at(rects[1].left + rects[1].width() / 2, separator_y), kColorMenuBorder);
    // The radio item's bullet sits in the middle of the check column, in the text colour.
    const int check_column = rects[0].height() > 0 ? 28 : 0;
    EXPECT_EQ(shot.at(rects[2].left + check_column / 2, rects[2].top + rects[2].height() / 2), 0x000000u);
    // The check mark leaves ink in its column.
    int ink = 0;
    for (int y = rects[0].top; y < rects[0].bottom; ++y) {
        for (int x = rects[0].left; x < rects[0].left + check_column; ++x) ink += shot.at(x, y) == 0x000000;
    }
    EXPECT_GT(ink, 4);
    // At 150 % every measure grows.
    const auto large = popupMenuItemRects(menu, 144);
    EXPECT_GT(large[0].height(), rects[0].height());
    EXPECT_GT(large[0].width(), rects[0].width());
    destroyMenu(menu);
}

// A check mark sits in its column once the column's left edge has moved right by 2 pixels at
// 100 % (scaled with the DPI); a highlighted item's mark is the plain item's, pixel for pixel.
TEST_F(MenuDrawTest, CheckMarksSitRightOfTheColumnsMiddleAndLookAlikeWhenHighlighted) {
    const HMenu menu = createPopupMenu();
    appendMenu(menu, MF_STRING | MF_CHECKED, 32834, L"Large icons");
    appendMenu(menu, MF_STRING, 32835, L"Text labels");
    for (const unsigned dpi : {96u, 144u, 192u}) {
        SCOPED_TRACE(dpi);
        const Rect item = popupMenuItemRects(menu, dpi)[0];
        const int column = mulDiv(28, static_cast<int>(dpi), 96);
        // The mark's pixels in the check column, and where its ink starts and ends.
        auto mark = [&](int hot) {
            const Snapshot shot = renderPopupMenu(menu, dpi, hot);
            std::vector<bool> ink;
            int first = column, last = -1;
            for (int y = item.top; y < item.bottom; ++y)
                for (int x = 0; x < column; ++x) {
                    const bool inked = shot.at(item.left + x, y) == 0x000000u;
                    ink.push_back(inked);
                    if (inked) first = std::min(first, x), last = std::max(last, x);
                }
            return std::tuple{ink, first, last};
        };
        const auto [plain, first, last] = mark(-1);
        ASSERT_LE(first, last) << "no mark";
        const int shift = mulDiv(2, static_cast<int>(dpi), 96);
        // Centred in what is left of the column: the space before it exceeds the space after it
        // by the shift.
        EXPECT_NEAR(first - (column - 1 - last), shift, 1);
        EXPECT_EQ(std::get<0>(mark(0)), plain) << "the highlighted item's mark";
    }
    destroyMenu(menu);
}

TEST_F(MenuDrawTest, AnExtendedMenusRadioItemKeepsItsBulletWhenLoaded) {
    auto pack = compileResourceScriptText(R"rc(
"IDR_POPUP_TOOLBAR" MENUEX
BEGIN
    POPUP "p"
    BEGIN
        MENUITEM "&Enabled", 32934, MFT_RADIOCHECK, MFS_CHECKED
        MENUITEM "&Disabled", 32935, MFT_RADIOCHECK
    END
END
)rc",
                                          "t.rc", ".");
    ASSERT_TRUE(pack) << pack.error().context;
    const HMenu bar = loadMenu(pack->named.menus.at("IDR_POPUP_TOOLBAR"));
    const HMenu popup = getSubMenu(bar, 0);
    const auto items = menuItems(popup);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].flags, MF_CHECKED | MFT_RADIOCHECK);
    EXPECT_EQ((*items)[1].flags, MFT_RADIOCHECK);
    const Snapshot shot = renderPopupMenu(popup, 96);
    const Rect first = popupMenuItemRects(popup, 96)[0];
    EXPECT_EQ(shot.at(first.left + 14, first.top + first.height() / 2), 0x000000u) << "the bullet";
    destroyMenu(bar);
}

TEST_F(MenuDrawTest, TheMenuBarLaysItsItemsOutLeftToRight) {
    const HMenu bar = createMenu();
    const HMenu file = createPopupMenu();
    appendMenu(file, MF_STRING, 57665, L"E&xit");
    appendMenu(bar, MF_POPUP, file, L"&Mode");
    appendMenu(bar, MF_STRING | MF_GRAYED, 2, L"&Help");
    const auto rects = menuBarItemRects(bar, 96);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].left, 0);
    EXPECT_EQ(rects[1].left, rects[0].right);
    EXPECT_EQ(rects[0].height(), ui_->getSystemMetricsForDpi(SM_CYMENU, 96));
    const Snapshot shot = renderMenuBar(bar, 300, 96, 0);
    EXPECT_EQ(shot.height, rects[0].height());
    EXPECT_EQ(shot.at(rects[0].left, rects[0].top), kColorToolbarChecked) << "the hot item's frame";
    EXPECT_EQ(shot.at(rects[0].left + 1, rects[0].top + 1), kColorToolbarHot);
    EXPECT_EQ(shot.at(299, 1), kColorMenuBar);
    destroyMenu(bar);
}

}  // namespace
}  // namespace platform::ui
