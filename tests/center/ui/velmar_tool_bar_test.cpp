#include "center/ui/velmar_tool_bar.hpp"

#include "center/core/core_engine.hpp"
#include "platform/ui/window_system.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Velmar::Center;

TEST(ToolBarRows, EachScaleHasItsResourceAndStripsAndOthersTake100) {
    const ToolBarRow expected[] = {
        {100, 365, 365, 369}, {125, 366, 366, 370}, {150, 367, 367, 371}, {175, 373, 373, 374}, {200, 368, 368, 372},
        {225, 366, 375, 379}, {250, 367, 376, 381}, {275, 373, 377, 382}, {300, 368, 378, 383},
    };
    for (const auto& row : expected) {
        SCOPED_TRACE(row.percent);
        const ToolBarRow& got = ToolBarRowFor(row.percent);
        EXPECT_EQ(got.toolbar, row.toolbar);
        EXPECT_EQ(got.images, row.images);
        EXPECT_EQ(got.large_images, row.large_images);
    }
    EXPECT_EQ(ToolBarRowFor(110).toolbar, 365u);
    EXPECT_EQ(ToolBarRowFor(350).large_images, 369u);
}

TEST(ToolBarSizes, MenuPicturesShrinkByKNinthsAtTheLargeScales) {
    // image side at the scale, the menu's side
    const std::pair<int, int> cases[] = {{100, 16},          {125, 20 * 8 / 9}, {150, 24 * 7 / 9}, {175, 28 * 6 / 9},
                                         {200, 32 * 5 / 9}, {225, 36 * 5 / 9}, {250, 40 * 4 / 9}, {275, 44 * 4 / 9},
                                         {300, 48 * 4 / 9}, {110, 18}};
    for (const auto& [percent, side] : cases) {
        SCOPED_TRACE(percent);
        EXPECT_EQ(MenuImageSide(MulDiv(16, percent, 100), percent), side);
    }
}

TEST(ToolBarSizes, DropDownArrowStripWidensWithLargeIcons) {
    // a = MulDiv(10, percent, 100); large icons: a * 6 / 4; the measured share: doubled, less 2
    EXPECT_EQ(ArrowStripWidth(100, false), 10);
    EXPECT_EQ(ArrowStripWidth(100, true), 15);
    EXPECT_EQ(ArrowStripWidth(125, true), 13 * 6 / 4);
    EXPECT_EQ(ArrowStripWidth(275, false), 28);
    EXPECT_EQ(ArrowStripWidth(275, true), 42);
    EXPECT_EQ(ArrowMeasureWidth(100, false), 8);
    EXPECT_EQ(ArrowMeasureWidth(150, true), 28);
}

TEST(ToolBarLooks, BarBackgroundMixesWindowAndFacePerChannel) {
    // (40 x window + 200 x face) / 255, integer division, each channel on its own
    EXPECT_EQ(BarBackground(0xFFFFFF, 0xF0F0F0), 0xE4E4E4u);
    EXPECT_EQ(BarBackground(0x000000, 0xFFFFFF), 0xC8C8C8u);
    EXPECT_EQ(BarBackground(0x0000FF, 0x00FF00), 0x00C828u);
}

TEST(ToolBarLooks, FontHeightLosesAPixelAbove12AndIsElse11WithItsSign) {
    const std::pair<int, int> cases[] = {{-12, -11}, {-13, -12}, {-18, -17}, {12, 11}, {20, 19}, {-9, -11}, {0, 11}};
    for (const auto& [menu, platform] : cases) {
        SCOPED_TRACE(menu);
        EXPECT_EQ(PlatformFontHeight(menu), platform);
    }
}

TEST(ToolBarLooks, SymbolFontHeightsFollowTheMenuCheckMarkAtTheScale) {
    auto windows = platform::ui::WindowSystem::create({}).value();
    const int m100 = windows->getSystemMetricsForDpi(platform::ui::SM_CYMENUCHECK, 96);
    const SymbolFontHeights at100 = SymbolFontHeightsFor(100);
    EXPECT_EQ(at100.check, m100);
    EXPECT_EQ(at100.large_arrow, m100 - 1);
    EXPECT_EQ(at100.small_arrow, m100 - 1 - 4);
    const int m200 = windows->getSystemMetricsForDpi(platform::ui::SM_CYMENUCHECK, 192);
    EXPECT_EQ(SymbolFontHeightsFor(200).small_arrow, m200 - 1 - 10) << "from 175 % the arrow shrinks by 5 scaled";
}

TEST(ToolBarLooks, PlatformFontsAreTheMenuFontOfTheScaleOnePixelSmaller) {
    auto windows = platform::ui::WindowSystem::create({}).value();
    // The menu font is 9-point: -12 at 100 %, -18 at 150 %, -27 at 225 %.
    struct Case {
        int percent;
        int regular;
        int small;
    };
    for (const Case c : {Case{100, -11, -8}, Case{150, -17, -12}, Case{225, -26, -18}}) {
        SCOPED_TRACE(c.percent);
        const auto fonts = PlatformFontsFor(c.percent);
        const unsigned dpi = static_cast<unsigned>(MulDiv(96, c.percent, 100));
        EXPECT_EQ(fonts.dpi, dpi);
        EXPECT_EQ(fonts.regular.height, c.regular);
        EXPECT_EQ(fonts.small.height, c.small);
        EXPECT_EQ(fonts.bold.height, c.regular);
        EXPECT_EQ(fonts.bold.weight, platform::ui::FW_BOLD);
        EXPECT_EQ(fonts.marlett.face, L"Marlett");
        EXPECT_EQ(fonts.marlett.height, windows->getSystemMetricsForDpi(platform::ui::SM_CYMENUCHECK, dpi) - 1);
    }
    UpdatePlatformFonts(150);
    EXPECT_EQ(platform::ui::globalFonts().regular.height, -17);
    UpdatePlatformFonts(100);
}

TEST(ToolBarLooks, TheFramesVisualManagerDarkensTheBarsOfTheFlatLook) {
    using platform::ui::CMFCVisualManager;
    CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(platform::ui::CMFCVisualManagerOfficeXP));
    EXPECT_EQ(CMFCVisualManager::GetInstance()->BarFace(), 0xF2F2F2u) << "(40 x 255 + 215 x 240) / 255";
    CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(CVelmarCenterVisualManager));
    EXPECT_NE(dynamic_cast<CVelmarCenterVisualManager*>(CMFCVisualManager::GetInstance()), nullptr);
    EXPECT_EQ(CMFCVisualManager::GetInstance()->BarFace(), BarBackground(0xFFFFFF, 0xF0F0F0));
    // A class that is no visual manager leaves the one in use.
    CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(VelmarToolBar));
    EXPECT_NE(dynamic_cast<CVelmarCenterVisualManager*>(CMFCVisualManager::GetInstance()), nullptr);
}

}  // namespace
