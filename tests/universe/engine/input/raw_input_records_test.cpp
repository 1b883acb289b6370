#include "universe/engine/input/raw_input_records.hpp"

#include "core/filter_driver_codes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using Velmar::Kvm::KeyRecordOfRawInput;
using Velmar::Kvm::MouseRecordOfRawInput;

TEST(RawInputRecords, KeysWithoutAMakeCodeAreFilledInFromTheVirtualKeyOrDropped) {
    const struct {
        const char* name;
        platform::RawKeyboard raw;
        std::optional<core::KEYBOARD_INPUT_DATA> record;
    } cases[] = {
        {"a plain key keeps its fields", {0x1E, platform::RI_KEY_BREAK, 0x41, 0x101, 7}, {{0, 0x1E, 1, 0, 7}}},
        {"VK_LEFT gets 4B with E0", {0, 0, 0x25, 0x100, 0}, {{0, 0x4B, 2, 0, 0}}},
        {"VK_LEFT released keeps its break flag", {0, platform::RI_KEY_BREAK, 0x25, 0x101, 0}, {{0, 0x4B, 3, 0, 0}}},
        {"VK_RWIN gets 5C with E0", {0, 0, 0x5C, 0x100, 0}, {{0, 0x5C, 2, 0, 0}}},
        {"VK_RSHIFT gets 36 without E0", {0, 0, 0xA1, 0x100, 0}, {{0, 0x36, 0, 0, 0}}},
        {"VK_SPACE gets 39", {0, 0, 0x20, 0x100, 0}, {{0, 0x39, 0, 0, 0}}},
        {"VK_LCONTROL has no fill-in", {0, 0, 0xA2, 0x100, 0}, std::nullopt},
        {"VK_RMENU has no fill-in", {0, 0, 0xA5, 0x100, 0}, std::nullopt},
        {"make code FF", {0xFF, 0, 0x41, 0x100, 0}, std::nullopt},
        {"our own injected key", {0x1E, 0, 0x41, 0x100, core::INJECTED_KEY_TAG}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KeyRecordOfRawInput(c.raw), c.record);
    }
}

TEST(RawInputRecords, MouseRecordsAreTaggedByTheirKindOfMoveAndOwnInjectionsDropped) {
    platform::RawMouse relative;
    relative.button_flags = 0x0001;
    relative.last_x = -4;
    relative.last_y = 9;
    const auto moved = MouseRecordOfRawInput(relative, 0x4000);
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, (core::MOUSE_INPUT_DATA{0x4000, 0, 0x0001, 0, 0, -4, 9, core::REINJECTED_MOUSE_TAG}));

    platform::RawMouse absolute;
    absolute.flags = platform::MOUSE_MOVE_ABSOLUTE;
    absolute.last_x = 32768;
    absolute.last_y = 16384;
    const auto placed = MouseRecordOfRawInput(absolute, 0);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->extra_information, core::INJECTED_INPUT_TAG);
    EXPECT_EQ(placed->unit_id, 0);

    for (const std::uint32_t tag : {core::INJECTED_INPUT_TAG, core::REINJECTED_MOUSE_TAG}) {
        SCOPED_TRACE(tag);
        relative.extra_information = tag;
        EXPECT_FALSE(MouseRecordOfRawInput(relative, 0));
    }
}

}  // namespace
