#include "center/receiver/player/pointer_input.hpp"

#include "platform/ui/messages.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Velmar::Http::Receiver;
using platform::ui::Point;

TEST(PointerPosition, MapsThePictureOntoTheDevicesRange) {
    struct Case {
        const char* name;
        PictureBox picture;
        bool upright;
        Point at;
        std::optional<PointerPosition> expected;
    };
    const PictureBox picture{10, 20, 101, 201};
    const Case cases[] = {
        {"top-left pixel", picture, true, {10, 20}, PointerPosition{0, 0}},
        {"last column and row", picture, true, {110, 220}, PointerPosition{0x7FFF, 0x7FFF}},
        {"middle, truncated", picture, true, {60, 21}, PointerPosition{0x3FFF, 163}},
        {"right of the picture", picture, true, {111, 20}, std::nullopt},
        {"below the picture", picture, true, {10, 221}, std::nullopt},
        {"left of the picture", picture, true, {9, 100}, std::nullopt},
        {"one pixel wide", {10, 20, 1, 201}, true, {10, 20}, std::nullopt},
        {"one pixel high", {10, 20, 101, 1}, true, {10, 20}, std::nullopt},
        {"turned: top-right is the origin", picture, false, {110, 20}, PointerPosition{0, 0}},
        {"turned: top-left", picture, false, {10, 20}, PointerPosition{0, 0x7FFF}},
        {"turned: bottom-right", picture, false, {110, 220}, PointerPosition{0x7FFF, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pointerPosition(c.picture, c.upright, c.at), c.expected);
    }
}

TEST(PointerButtons, EveryButtonHasItsBitAndKeysHaveNone) {
    using namespace platform::ui;
    EXPECT_EQ(pointerButtons(MK_LBUTTON | MK_RBUTTON | MK_MBUTTON | MK_XBUTTON1 | MK_XBUTTON2), 0x1F);
    EXPECT_EQ(pointerButtons(MK_RBUTTON | MK_SHIFT | MK_CONTROL), core::kPointerRight);
    EXPECT_EQ(pointerButtons(MK_XBUTTON2), core::kPointerX2);
}

TEST(WheelSums, OneEventPerNotchReachedWithinTwoSecondsOnOneWheel) {
    struct Turn {
        bool vertical;
        int delta;
        std::uint64_t at_ms;
    };
    struct Case {
        const char* name;
        std::vector<Turn> turns;
        std::vector<std::int16_t> sent;
    };
    const Case cases[] = {
        {"240 at once: one notch", {{true, 240, 5000}}, {120}},
        {"60 and 60: one", {{true, 60, 5000}, {true, 60, 6000}}, {120}},
        {"60, 2.1 s, 60: none", {{true, 60, 5000}, {true, 60, 7100}}, {}},
        {"exactly 2 s still adds", {{true, 60, 5000}, {true, 60, 7000}}, {120}},
        {"the other wheel in between: none",
         {{true, 60, 5000}, {false, 60, 5010}, {true, 60, 5020}},
         {}},
        {"downwards", {{true, -100, 5000}, {true, -30, 5001}}, {-120}},
        {"back and forth: none", {{true, 100, 5000}, {true, -100, 5001}, {true, 100, 5002}}, {}},
        {"the direction of the last turn", {{true, -60, 5000}, {true, 250, 5001}}, {120}},
        {"horizontal", {{false, 120, 5000}, {false, 120, 5001}}, {120, 120}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WheelSums sums;
        std::vector<std::int16_t> sent;
        for (const auto& turn : c.turns) {
            if (auto notch = sums.turn(turn.vertical, turn.delta, turn.at_ms)) sent.push_back(*notch);
        }
        EXPECT_EQ(sent, c.sent);
    }
}

TEST(WheelSums, ClearingStartsTheSumsOver) {
    WheelSums sums;
    EXPECT_FALSE(sums.turn(true, 60, 5000));
    sums.clearSums();
    EXPECT_FALSE(sums.turn(true, 60, 5001));
    EXPECT_EQ(sums.turn(true, 60, 5002), 120);
}

}  // namespace
