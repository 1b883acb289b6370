#include "center/core/tray_state.hpp"

#include "platform/ui/controls/tray_icon.hpp"
#include "tests/center/core/tray_pictures.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using namespace Velmar::Center;
using center_tests::idColour;
using center_tests::solidPng;

constexpr std::uint8_t kServerMode = 1;
constexpr std::uint8_t kClientMode = 0;
constexpr std::uint8_t kHere = 255;

TEST(ChooseTrayState, FollowsModeOperationRadioLinksAndInputPosition) {
    struct Case {
        const char* name;
        TrayFacts facts;  // mode, pending, operation, radio, connected, network, position, own link
        std::optional<int> state;
    };
    const Case cases[] = {
        {"server, switch pending before anything", {kServerMode, true, false, false, 0x3F, 0x3F, 0, 0}, 8},
        {"server, operation disabled", {kServerMode, false, false, true, 0x01, 0x01, 0, 0}, 0},
        {"server, nothing connected", {kServerMode, false, true, true, 0, 0, kHere, 0}, 2},
        {"server, no radio", {kServerMode, false, true, false, 0, 0, kHere, 0}, 1},
        {"server, no radio beats Bluetooth connections", {kServerMode, false, true, false, 0x01, 0, 0, 0}, 1},
        {"server, network link without a radio", {kServerMode, false, true, false, 0, 0x02, 1, 0}, 5},
        {"server, connected, input here", {kServerMode, false, true, true, 0x01, 0, kHere, 0}, 3},
        {"server, input left", {kServerMode, false, true, true, 0x01, 0, 0, 0}, 4},
        {"server, input right", {kServerMode, false, true, true, 0x01, 0, 1, 0}, 5},
        {"server, input top", {kServerMode, false, true, true, 0x01, 0, 2, 0}, 6},
        {"server, input bottom", {kServerMode, false, true, true, 0x01, 0, 3, 0}, 7},
        {"server, input top by hotkey", {kServerMode, false, true, true, 0x04, 0x04, 0x82, 0}, 6},
        {"server, unknown position", {kServerMode, false, true, true, 0x01, 0, 4, 0}, 3},
        {"client, switch pending before anything", {kClientMode, true, false, true, 0, 0, kHere, 0x06}, 13},
        {"client, operation disabled", {kClientMode, false, false, true, 0, 0, kHere, 0x06}, 9},
        {"client, network link without a radio", {kClientMode, false, true, false, 0, 0, kHere, 0x04}, 12},
        {"client, Bluetooth link", {kClientMode, false, true, true, 0, 0, kHere, 0x02}, 12},
        {"client, radio, no link", {kClientMode, false, true, true, 0, 0, kHere, 0x01}, 11},
        {"client, Bluetooth link bit without a radio", {kClientMode, false, true, false, 0, 0, kHere, 0x02}, 10},
        {"client, nothing", {kClientMode, false, true, false, 0, 0, kHere, 0}, 10},
        {"unknown mode", {2, false, true, true, 0x01, 0x01, 0, 0x04}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChooseTrayState(c.facts), c.state);
    }
}

TEST(TrayIconSize, ScalesSixteenPixelsByTheDpiPercentage) {
    const std::pair<unsigned, int> cases[] = {{96, 16}, {120, 20}, {144, 24}, {192, 32}, {110, 18}, {288, 48}};
    for (const auto& [dpi, size] : cases) {
        SCOPED_TRACE(dpi);
        EXPECT_EQ(TrayIconSize(dpi), size);
    }
}

TEST(LoadIconWithScaleDown, TakesTheSmallestDrawingLargeEnoughAndScalesItToTheSize) {
    tests::TempDir scratch;
    platform::ui::ResourcePack pack;
    // Each drawing has its own colour: the pixels tell which one was taken.
    pack.icons[380] = platform::ui::PictureResource{
        solidPng(scratch.path(), 16, 0x000010), {{150, solidPng(scratch.path(), 24, 0x000018)}, {200, solidPng(scratch.path(), 32, 0x000020)}}};
    pack.icons[381] = platform::ui::PictureResource{core::Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}, {}};
    const platform::ui::ResourceModule module(std::move(pack));
    struct Case {
        int size;
        std::uint32_t colour;
    };
    const Case cases[] = {{16, 0x10}, {24, 0x18}, {32, 0x20}, {18, 0x18}, {12, 0x10}, {40, 0x20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const auto icon = LoadIconWithScaleDown(module, 380, c.size, c.size);
        const auto data = platform::ui::imageListData(icon);
        ASSERT_TRUE(data);
        ASSERT_EQ(data->images.size(), 1u);
        const auto& image = data->images.front();
        EXPECT_EQ(image.width, c.size);
        EXPECT_EQ(image.height, c.size);
        EXPECT_EQ(image.pixels.front(), idColour(c.colour));
        EXPECT_EQ(image.pixels.back(), idColour(c.colour));
        EXPECT_TRUE(platform::ui::imageListDestroy(icon));
    }
    EXPECT_EQ(LoadIconWithScaleDown(module, 379, 16, 16), 0u);  // no such icon
    EXPECT_EQ(LoadIconWithScaleDown(module, 381, 16, 16), 0u);  // no picture in it
}

// The packs the build makes: every state has its picture in the resource library and its
// tooltip in the English and the Korean string tables.
TEST(TrayStateLooks, BuiltPacksHoldEveryStatesIconAndTooltip) {
    const char* bin = std::getenv("VELMAR_BIN_DIR");
    if (bin == nullptr) GTEST_SKIP() << "VELMAR_BIN_DIR is not set";
    auto load = [&](const char* name) {
        auto module = platform::ui::ResourceModule::load((std::filesystem::path(bin) / name).string());
        EXPECT_TRUE(module) << name;
        return module ? *module : nullptr;
    };
    const auto pictures = load("VelmarCenterRes.pack");
    const auto english = load("VelmarCenter.pack");
    auto korean_pack = platform::ui::ResourceModule::load(tests::builtLanguagePack("VelmarCenterKO.pack").string());
    EXPECT_TRUE(korean_pack);
    const auto korean = korean_pack ? *korean_pack : nullptr;
    ASSERT_TRUE(pictures && english && korean);
    std::vector<std::uint32_t> icons{kTrayFirstIcon};
    for (const auto& look : kTrayStateLooks) icons.push_back(look.icon);
    for (const std::uint32_t id : icons) {
        SCOPED_TRACE(id);
        for (const int size : {16, 24, 18}) {
            const auto icon = LoadIconWithScaleDown(*pictures, id, size, size);
            EXPECT_NE(icon, 0u);
            platform::ui::imageListDestroy(icon);
        }
    }
    for (const auto& look : kTrayStateLooks) {
        if (look.tip == 0) continue;
        SCOPED_TRACE(look.tip);
        const auto text = english->loadString(look.tip);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->rfind(L"[Velmar ", 0), 0u);
        EXPECT_LT(text->size(), platform::ui::kTipLength);
        EXPECT_TRUE(korean->loadString(look.tip));
    }
}

}  // namespace
