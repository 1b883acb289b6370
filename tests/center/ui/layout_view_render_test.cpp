#include "center/ui/resource.h"
#include "platform/ui/controls/bitmap.hpp"
#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/list_view.hpp"
#include "platform/ui/resource_module.hpp"
#include "platform/ui/dialog.hpp"
#include "platform/ui/dialog_manager.hpp"
#include "platform/ui/document.hpp"
#include "platform/ui/render/dialog_snapshot.hpp"
#include "platform/ui/render/renderer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace platform::ui {
namespace {

std::string binDir() {
    const char* bin = std::getenv("VELMAR_BIN_DIR");
    return bin ? bin : ".";
}

// One window system on one monitor of the DPI, with the English pack as the resource module.
class PackDialogs {
public:
    explicit PackDialogs(unsigned dpi) {
        WindowSystem::Options options;
        options.monitors = {MonitorInfo{Rect{0, 0, 3840, 2160}, Rect{0, 0, 3840, 2100}, dpi, true, L"DISPLAY1"}};
        auto created = WindowSystem::create(options);
        EXPECT_TRUE(created);
        if (created) ui = std::move(created.value());
        installMeasuredDialogFont();
        initCommonControls();
        auto module = ResourceModule::load(binDir() + "/VelmarCenter.pack");
        EXPECT_TRUE(module);
        if (module) ResourceModule::setCurrent(*module);
    }
    ~PackDialogs() {
        ResourceModule::setCurrent(nullptr);
        setDialogFontMeasure({});
        ui.reset();
    }
    std::unique_ptr<WindowSystem> ui;
};

TEST(LayoutViewRender, ControlRectanglesFollowTheDialogUnitsAtEachDpi) {
    struct Control {
        int id;
        Rect units;  // x, y, width, height as the template gives them
        std::uint32_t border;
    };
    const Control controls[] = {
        {IDC_ADD, {57, 29, 63, 14}, kColorButtonBorder},
        {IDC_POOL_LIST, {14, 68, 154, 105}, kColorListBorder},
        {IDC_LIST_CENTER, {225, 68, 51, 44}, kColorListBorder},
        {IDC_APPLY, {251, 159, 55, 14}, kColorButtonBorder},
        {IDC_REMOVE, {15, 249, 63, 14}, kColorButtonBorder},
    };
    for (unsigned dpi : {96u, 144u}) {
        SCOPED_TRACE(dpi);
        PackDialogs dialogs(dpi);
        const Hwnd view = createDialogForSnapshot(IDD_VELMARCENTER_FORM);
        ASSERT_TRUE(view);
        const Size base = measureDialogFont(L"MS Shell Dlg", 8, dpi);
        EXPECT_EQ(dialogBaseUnits(DialogTemplate{}, dpi), base) << "dialog units come from the measured font";
        // The measured face is larger at 150 %, not merely rescaled by rounding.
        if (dpi == 144) {
            EXPECT_GT(base.cy, 13);
        }

        const Snapshot shot = renderWindow(view);
        const Rect window = dialogs.ui->getWindowRect(view);
        const Point client = dialogs.ui->clientToScreen(view, Point{0, 0});
        const Rect client_size = dialogs.ui->getClientRect(view);
        EXPECT_EQ(client_size.width(), mulDiv(340, base.cx, 4));
        EXPECT_EQ(client_size.height(), mulDiv(278, base.cy, 8));
        for (const auto& c : controls) {
            SCOPED_TRACE(c.id);
            const Rect expected = mapDialogRect(Rect{c.units.left, c.units.top, c.units.left + c.units.right, c.units.top + c.units.bottom}, base);
            const Hwnd control = dialogs.ui->getDlgItem(view, c.id);
            ASSERT_TRUE(control);
            const Rect actual = dialogs.ui->getWindowRect(control);
            EXPECT_EQ(actual.left - client.x, expected.left);
            EXPECT_EQ(actual.top - client.y, expected.top);
            EXPECT_EQ(actual.width(), expected.width());
            EXPECT_EQ(actual.height(), expected.height());

            // In the picture: the border on the control's first and last pixel rows and columns,
            // the dialog's face just outside it.
            const int left = client.x - window.left + expected.left;
            const int top = client.y - window.top + expected.top;
            const int right = left + expected.width() - 1;
            const int bottom = top + expected.height() - 1;
            const int mid_y = (top + bottom) / 2;
            const int mid_x = (left + right) / 2;
            EXPECT_EQ(shot.at(left, mid_y), c.border);
            EXPECT_EQ(shot.at(right, mid_y), c.border);
            EXPECT_EQ(shot.at(mid_x, top), c.border);
            EXPECT_EQ(shot.at(mid_x, bottom), c.border);
            if (c.id != IDC_LIST_CENTER) {  // the position lists overlap the centre list
                EXPECT_EQ(shot.at(left - 1, mid_y), kColorBtnFace);
                EXPECT_EQ(shot.at(mid_x, bottom + 1), kColorBtnFace);
            }
        }
        // The disabled centre list shows the face colour inside, the enabled ones the window colour.
        const Rect centre = mapDialogRect(Rect{225, 68, 276, 112}, base);
        EXPECT_EQ(shot.at(client.x - window.left + centre.left + 5, client.y - window.top + centre.top + 5), kColorBtnFace);
        const Rect pool = mapDialogRect(Rect{14, 68, 168, 173}, base);
        EXPECT_EQ(shot.at(client.x - window.left + pool.left + 5, client.y - window.top + pool.top + 5), kColorWindow);
    }
}

TEST(LayoutViewRender, ListsDrawTheirItemsAndWatermark) {
    PackDialogs dialogs(96);
    auto& ui = *dialogs.ui;
    const Hwnd view = createDialogForSnapshot(IDD_VELMARCENTER_FORM);
    ASSERT_TRUE(view);
    const Hwnd left = ui.getDlgItem(view, IDC_LIST_LEFT);
    const Hwnd pool = ui.getDlgItem(view, IDC_POOL_LIST);
    // The application icon stands in for a watermark and for a device picture.
    const auto& png = ResourceModule::current()->icon(IDR_MAINFRAME)->png;
    LvBkImage watermark{LVBKIF_TYPE_WATERMARK | LVBKIF_FLAG_ALPHABLEND, createBitmapFromPng(png)};
    ASSERT_EQ(ui.sendMessage(left, LVM_SETBKIMAGEW, 0, reinterpret_cast<LParam>(&watermark)), 1);
    const HImageList images = imageListCreate(32, 32);
    imageListAdd(images, Image{32, 32, std::vector<std::uint32_t>(32 * 32, 0xFFD04010u)});
    ui.sendMessage(pool, LVM_SETIMAGELIST, LVSIL_NORMAL, static_cast<LParam>(images));
    std::wstring name = L"Studio Laptop";
    LvItem item{LVIF_TEXT | LVIF_IMAGE | LVIF_STATE, 0, 0, LVIS_SELECTED, LVIS_SELECTED, name.data(), 0, 0, 0};
    ui.sendMessage(pool, LVM_INSERTITEMW, 0, reinterpret_cast<LParam>(&item));

    const Snapshot shot = renderWindow(view);
    const Rect window = ui.getWindowRect(view);
    auto pixel = [&](Hwnd control, Point client_point) {
        const Point p = ui.clientToScreen(control, client_point);
        return shot.at(p.x - window.left, p.y - window.top);
    };
    const Rect left_client = ui.getClientRect(left);
    EXPECT_EQ(pixel(left, Point{left_client.right - 32, left_client.bottom - 16}), 0x1F69C4u) << "the watermark's blue edge";
    Rect icon{LVIR_ICON, 0, 0, 0};
    ui.sendMessage(pool, LVM_GETITEMRECT, 0, reinterpret_cast<LParam>(&icon));
    EXPECT_EQ(pixel(pool, Point{icon.left + 16, icon.top + 16}), 0xD04010u);
    Rect label{LVIR_LABEL, 0, 0, 0};
    ui.sendMessage(pool, LVM_GETITEMRECT, 0, reinterpret_cast<LParam>(&label));
    EXPECT_EQ(pixel(pool, Point{label.left + 1, label.top + 1}), kColorSelection);
    imageListDestroy(images);
}

TEST(LayoutViewRender, TabVisitsTheEnabledTabStopsInTemplateOrder) {
    PackDialogs dialogs(96);
    const Hwnd view = createDialogForSnapshot(IDD_VELMARCENTER_FORM);
    ASSERT_TRUE(view);
    auto& ui = *dialogs.ui;
    ui.setFocus(ui.getDlgItem(view, IDC_ADD));
    const int expected[] = {IDC_POOL_LIST, IDC_LIST_LEFT, IDC_LIST_RIGHT, IDC_LIST_TOP, IDC_LIST_BOTTOM,
                            IDC_REVERT,    IDC_APPLY,     IDC_SETTINGS,   IDC_REMOVE,   IDC_ADD};
    for (int id : expected) {
        SCOPED_TRACE(id);
        Msg tab{ui.getFocus(), WM_KEYDOWN, VK_TAB, 0, 0, {}};
        ASSERT_TRUE(isDialogMessage(view, tab));
        EXPECT_EQ(ui.getDlgCtrlID(ui.getFocus()), id);
    }
}

TEST(LayoutViewRender, AboutDialogShowsItsIconAndLink) {
    PackDialogs dialogs(96);
    const Hwnd about = createDialogForSnapshot(IDD_ABOUTBOX);
    ASSERT_TRUE(about);
    const Snapshot shot = renderWindow(about);
    const Rect window = dialogs.ui->getWindowRect(about);
    const Point client = dialogs.ui->clientToScreen(about, Point{0, 0});
    const Rect icon = dialogs.ui->getWindowRect(dialogs.ui->getDlgItem(about, IDC_ABOUT_ICON));
    // The application icon's blue tile fills the middle of the icon control.
    const std::uint32_t centre = shot.at(icon.left - window.left + 4, icon.top - window.top + 16);
    EXPECT_EQ(centre, 0x1F69C4u);
    // The link text is drawn in the link colour somewhere on its line.
    const Rect link = dialogs.ui->getWindowRect(dialogs.ui->getDlgItem(about, IDC_ABOUT_LINK));
    bool link_colour = false;
    for (int y = link.top; y < link.bottom && !link_colour; ++y) {
        for (int x = link.left; x < link.right; ++x) {
            const std::uint32_t p = shot.at(x - window.left, y - window.top);
            // Anti-aliased glyph edges blend; the glyphs' cores carry the colour itself.
            if (p == kColorLink) {
                link_colour = true;
                break;
            }
        }
    }
    EXPECT_TRUE(link_colour);
    (void)client;
}

TEST(LayoutViewRender, ADialogMovedToAMonitorOfAnotherDpiTakesItsTemplateAtThatDpi) {
    WindowSystem::Options options;
    options.monitors = {MonitorInfo{Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1040}, 96, true, L"DISPLAY1"},
                        MonitorInfo{Rect{1920, 0, 4800, 1620}, Rect{1920, 0, 4800, 1560}, 144, false, L"DISPLAY2"}};
    auto created = WindowSystem::create(options);
    ASSERT_TRUE(created);
    auto ui = std::move(created.value());
    installMeasuredDialogFont();
    initCommonControls();
    auto module = ResourceModule::load(binDir() + "/VelmarCenter.pack");
    ASSERT_TRUE(module);
    ResourceModule::setCurrent(*module);

    const Hwnd about = createDialogForSnapshot(IDD_ABOUTBOX);
    ASSERT_TRUE(about);
    const Rect before = ui->getWindowRect(about);
    ui->setWindowPos(about, {}, 2200, 100, before.width(), before.height(), SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_EQ(ui->getDpiForWindow(about), 144u);
    const Size base = measureDialogFont(L"MS Shell Dlg", 8, 144);
    EXPECT_EQ(ui->getClientRect(about).width(), mulDiv(255, base.cx, 4));
    EXPECT_EQ(ui->getClientRect(about).height(), mulDiv(116, base.cy, 8));
    const Hwnd ok = ui->getDlgItem(about, IDOK);
    const Point client = ui->clientToScreen(about, Point{0, 0});
    const Rect r = ui->getWindowRect(ok);
    EXPECT_EQ(r.left - client.x, mulDiv(198, base.cx, 4));
    EXPECT_EQ(r.top - client.y, mulDiv(95, base.cy, 8));
    EXPECT_EQ(r.width(), mulDiv(198 + 50, base.cx, 4) - mulDiv(198, base.cx, 4));
    ResourceModule::setCurrent(nullptr);
    setDialogFontMeasure({});
}

class AboutDialog : public CDialogEx {
public:
    AboutDialog() : CDialogEx(IDD_ABOUTBOX) {}
    const DialogTemplate* dialogTemplate() const { return m_lpDialogTemplate; }
};

class LayoutForm : public CFormView {
public:
    LayoutForm() : CFormView(IDD_VELMARCENTER_FORM) {}
    const DialogTemplate* formTemplate() const { return m_lpFormTemplate; }
};

TEST(LayoutViewRender, DialogsAndFormsTakeTheirTemplatesFromTheCurrentModule) {
    {
        PackDialogs dialogs(96);
        AboutDialog about;
        ASSERT_NE(about.dialogTemplate(), nullptr);
        EXPECT_EQ(about.dialogTemplate()->cx, 255);
        EXPECT_EQ(about.dialogTemplate()->items.size(), 6u);
        EXPECT_EQ(about.dialogTemplate()->items[0].picture_id, static_cast<std::uint32_t>(IDR_MAINFRAME));
        LayoutForm form;
        ASSERT_NE(form.formTemplate(), nullptr);
        EXPECT_EQ(form.formTemplate()->items.size(), 37u);
    }
    AboutDialog without_module;
    EXPECT_EQ(without_module.dialogTemplate(), nullptr);
    EXPECT_EQ(without_module.DoModal(), -1);
}

TEST(LayoutViewRender, LatinAndKoreanTextHaveFaces) {
    EXPECT_EQ(missingGlyphs(L"Velmar Center"), 0);
    EXPECT_EQ(missingGlyphs(L"[Velmar 서버 모드] 왼쪽 장치에 키보드/마우스 입력 중"), 0);
    EXPECT_EQ(missingGlyphs(L"도벡스 Velmar 정보"), 0);
}

}  // namespace
}  // namespace platform::ui
