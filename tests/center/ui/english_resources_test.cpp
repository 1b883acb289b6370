#include "center/ui/resource.h"
#include "platform/ui/resources/resource_pack.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using platform::ui::ResourcePack;

const ResourcePack& englishPack() {
    static const ResourcePack pack = [] {
        const char* bin = std::getenv("VELMAR_BIN_DIR");
        auto loaded = platform::ui::loadResourcePackFile(std::string(bin ? bin : ".") + "/VelmarCenter.pack");
        if (!loaded) throw std::runtime_error(loaded.error().message());
        return *loaded;
    }();
    return pack;
}

struct ControlRect {
    int id;
    const char* class_name;
    int x, y, cx, cy;
};

void expectControls(const platform::ui::DialogResource& dialog, std::initializer_list<ControlRect> expected) {
    ASSERT_EQ(dialog.controls.size(), expected.size());
    std::size_t i = 0;
    for (const auto& e : expected) {
        const auto& c = dialog.controls[i++];
        SCOPED_TRACE(e.id);
        EXPECT_EQ(static_cast<int>(c.id), e.id);
        EXPECT_EQ(c.class_name, e.class_name);
        EXPECT_EQ(c.x, e.x);
        EXPECT_EQ(c.y, e.y);
        EXPECT_EQ(c.cx, e.cx);
        EXPECT_EQ(c.cy, e.cy);
    }
}

TEST(EnglishResources, AboutDialogHasItsControlsWhereTheyBelong) {
    const auto& d = englishPack().dialogs.at(IDD_ABOUTBOX);
    EXPECT_EQ(d.cx, 255);
    EXPECT_EQ(d.cy, 116);
    EXPECT_EQ(d.font_face, "MS Shell Dlg");
    EXPECT_EQ(d.point_size, 8);
    expectControls(d, {
                          {IDC_ABOUT_ICON, "Static", 7, 11, 20, 20},
                          {IDC_ABOUT_TITLE, "Static", 56, 18, 192, 23},
                          {IDC_ABOUT_VERSION, "Static", 56, 44, 192, 8},
                          {IDC_ABOUT_LINK, "SysLink", 56, 55, 115, 14},
                          {IDC_ABOUT_LEGAL, "Static", 56, 70, 192, 10},
                          {1, "Button", 198, 95, 50, 14},
                      });
    EXPECT_EQ(d.controls[0].picture_id, IDR_MAINFRAME);
}

TEST(EnglishResources, LayoutViewListsItsControlsInTabOrder) {
    const auto& d = englishPack().dialogs.at(IDD_VELMARCENTER_FORM);
    EXPECT_EQ(d.cx, 340);
    EXPECT_EQ(d.cy, 278);
    EXPECT_TRUE(d.style & 0x40000000u) << "a child form";
    expectControls(d, {
                          {1017, "Button", 7, 13, 164, 165},   {1016, "Static", 13, 29, 20, 20},
                          {1028, "Static", 33, 33, 20, 8},     {1004, "Button", 57, 29, 63, 14},
                          {1027, "Static", 15, 57, 71, 8},     {1005, "SysListView32", 14, 68, 154, 105},
                          {1018, "Button", 171, 13, 161, 165}, {1007, "SysListView32", 175, 68, 51, 44},
                          {1008, "SysListView32", 275, 68, 51, 44}, {1009, "SysListView32", 225, 25, 51, 44},
                          {1010, "SysListView32", 225, 111, 51, 44}, {1006, "SysListView32", 225, 68, 51, 44},
                          {1012, "Button", 195, 159, 55, 14},  {1013, "Button", 251, 159, 55, 14},
                          {1000, "Static", 159, 3, 24, 8},     {1021, "Static", 36, 205, 20, 20},
                          {1020, "Button", 7, 192, 325, 79},   {1022, "Static", 88, 206, 74, 8},
                          {1023, "Static", 88, 216, 74, 8},    {1032, "Static", 166, 206, 160, 8},
                          {1024, "Static", 88, 226, 74, 8},    {1033, "Static", 166, 216, 160, 8},
                          {1025, "Static", 88, 236, 74, 8},    {1034, "Static", 166, 226, 160, 8},
                          {1029, "Static", 88, 246, 74, 8},    {1035, "Static", 166, 236, 160, 8},
                          {1026, "Static", 88, 256, 74, 8},    {1037, "Static", 166, 246, 160, 8},
                          {1148, "Static", 166, 256, 24, 8},   {1149, "Static", 195, 256, 46, 8},
                          {1150, "Static", 251, 256, 33, 8},   {1151, "Static", 288, 256, 38, 8},
                          {1014, "Button", 15, 231, 63, 14},   {1015, "Button", 15, 249, 63, 14},
                          {1019, "Static", 160, 181, 23, 8},   {1030, "Static", 293, 144, 22, 8},
                          {1157, "Static", 340, 278, 1, 1},
                      });
    auto style = [&](int id) {
        for (const auto& c : d.controls) {
            if (static_cast<int>(c.id) == id) return c.style;
        }
        return 0u;
    };
    constexpr std::uint32_t kDisabled = 0x08000000, kTabStop = 0x00010000, kVisible = 0x10000000, kNotify = 0x100;
    EXPECT_TRUE(style(1006) & kDisabled);
    EXPECT_FALSE(style(1006) & kTabStop);
    EXPECT_TRUE(style(1150) & kDisabled);
    EXPECT_TRUE(style(1151) & kDisabled);
    EXPECT_FALSE(style(1157) & kVisible);
    for (int id : {1016, 1027, 1000, 1024, 1029, 1019, 1030}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(style(id) & kNotify);
    }
}

TEST(EnglishResources, OverlayMenuStringsAndVersion) {
    const auto& pack = englishPack();
    const auto& overlay = pack.dialogs.at(IDD_ARROWKEYS);
    EXPECT_EQ(overlay.ex_style, 0x08000188u);
    ASSERT_EQ(overlay.controls.size(), 4u);
    EXPECT_EQ(overlay.controls[0].picture_id, IDB_ARROW_LEFT);
    EXPECT_TRUE(pack.dialogs.at(IDD_ARROWKEYS_AERO).controls.empty());

    const auto& menu = pack.menus.at(IDR_MAINFRAME).items;
    ASSERT_EQ(menu.size(), 5u);
    EXPECT_EQ(menu[0].text, "&Mode");
    EXPECT_EQ(menu[4].children.back().id, static_cast<std::uint32_t>(ID_APP_ABOUT));

    // A string and a control may share a number without meeting.
    EXPECT_EQ(IDS_APPLY, IDC_LAYOUT_GROUP);
    EXPECT_EQ(pack.strings.at(IDS_APPLY), "Apply");
    EXPECT_EQ(pack.strings.at(ID_INFO), "Dorvex Velmar Information\nInfo");
    EXPECT_EQ(pack.strings.at(IDS_TOOLBAR_ENABLED), "Velmar\r\nEnabled");
    ASSERT_TRUE(pack.version);
    EXPECT_EQ(pack.language, 0x0409);
    EXPECT_FALSE(pack.icons.at(IDR_MAINFRAME).png.empty());
}

}  // namespace
