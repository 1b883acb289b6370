#include "core/filter_driver_buffers.hpp"
#include "core/filter_driver_codes.hpp"
#include "core/hid_profile_config_block.hpp"
#include "core/kb_filter_event_table.hpp"
#include "core/keyboard_input_data.hpp"
#include "core/mouse_input_data.hpp"

#include "tests/support/hex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using tests::bytesOf;
using tests::hex;

TEST(KeyboardInputData, RoundTripsFixtures) {
    struct Case {
        const char* name;
        core::KEYBOARD_INPUT_DATA record;
        const char* bytes;
    };
    const Case cases[] = {
        // The Left-Shift make that the keyboard port injects at open.
        {"left shift make", {0, 0x2A, 0, 0, core::INJECTED_KEY_TAG}, "0000 2A00 0000 0000 EBFEEF44"},
        // Right Alt break carrying the Hangul unit id.
        {"right alt break", {0x8000, 0x38, 3, 0, 0}, "0080 3800 0300 0000 00000000"},
        {"every field", {0x0102, 0x0304, 0x0506, 0x0708, 0x090A0B0C}, "0201 0403 0605 0807 0C0B0A09"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bytesOf(core::serialize(c.record)), hex(c.bytes));
        auto parsed = core::parseKeyboardInputData(hex(c.bytes));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, c.record);
    }
}

TEST(KeyboardInputData, ListsNeedWholeRecords) {
    const core::KEYBOARD_INPUT_DATA make{0, 0x1E, 0, 0, 0};
    const core::KEYBOARD_INPUT_DATA brk{0, 0x1E, 1, 0, 0};
    const auto bytes = core::serialize(std::vector{make, brk});
    EXPECT_EQ(bytes, hex("0000 1E00 0000 0000 00000000  0000 1E00 0100 0000 00000000"));
    auto parsed = core::parseKeyboardInputDataList(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (std::vector{make, brk}));

    EXPECT_FALSE(core::parseKeyboardInputData(core::Bytes(11)));
    EXPECT_FALSE(core::parseKeyboardInputDataList(core::Bytes(13)));
    EXPECT_FALSE(core::parseKeyboardInputDataList(core::Bytes()));
}

TEST(MouseInputData, RoundTripsFixtures) {
    struct Case {
        const char* name;
        core::MOUSE_INPUT_DATA record;
        const char* bytes;
    };
    core::MOUSE_INPUT_DATA keep_alive;
    keep_alive.extra_information = core::REINJECTED_MOUSE_TAG;
    core::MOUSE_INPUT_DATA move_left_up;
    move_left_up.last_x = -3;
    move_left_up.last_y = -1;
    core::MOUSE_INPUT_DATA wheel;
    wheel.button_flags = core::MOUSE_INPUT_DATA::MOUSE_WHEEL;
    wheel.button_data = static_cast<std::uint16_t>(-120);
    wheel.unit_id = 0x8000;
    wheel.extra_information = core::INJECTED_INPUT_TAG;
    const Case cases[] = {
        {"keep-alive", keep_alive, "0000 0000 0000 0000 00000000 00000000 00000000 FEFF3EFF"},
        {"negative move", move_left_up, "0000 0000 0000 0000 00000000 FDFFFFFF FFFFFFFF 00000000"},
        {"wheel down, marked", wheel, "0080 0000 0004 88FF 00000000 00000000 00000000 EFBEEF34"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bytesOf(core::serialize(c.record)), hex(c.bytes));
        auto parsed = core::parseMouseInputData(hex(c.bytes));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, c.record);
    }
    EXPECT_FALSE(core::parseMouseInputData(core::Bytes(23)));
    EXPECT_FALSE(core::parseMouseInputDataList(core::Bytes(25)));
    auto ten = core::parseMouseInputDataList(core::Bytes(core::kMouFilterReadSize));
    ASSERT_TRUE(ten);
    EXPECT_EQ(ten->size(), 10u);
}

TEST(KbFilterEventTable, RoundTripsAndChecksTheCount) {
    core::KbFilterEventTable table;
    for (std::size_t i = 0; i < table.handles.size(); ++i) table.handles[i] = 0x100 + 4 * i;
    table.handles[core::KbFilterEventTable::kMainWindow] = 0x1122334455667788;
    const auto bytes = bytesOf(core::serialize(table));
    ASSERT_EQ(bytes.size(), 112u);
    EXPECT_EQ(core::Bytes(bytes.begin(), bytes.begin() + 24), hex("0D000000 00000000 0001000000000000 0401000000000000"));
    EXPECT_EQ(core::Bytes(bytes.end() - 8, bytes.end()), hex("8877665544332211"));

    // The padding may hold anything; the count must be 13.
    auto padded = bytes;
    padded[5] = 0xCC;
    auto parsed = core::parseKbFilterEventTable(padded);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, table);
    auto wrong_count = bytes;
    wrong_count[0] = 12;
    EXPECT_FALSE(core::parseKbFilterEventTable(wrong_count));
    EXPECT_FALSE(core::parseKbFilterEventTable(core::ByteView(bytes).first(111)));
}

TEST(FilterDriverBuffers, RoundTripFixtures) {
    // Hotkey: Ctrl mask, hotkey code 0x2A.
    EXPECT_EQ(bytesOf(core::serialize(core::KbFilterHotkey{0x11, 0x2A})), hex("1100 2A00"));
    EXPECT_EQ(*core::parseKbFilterHotkey(hex("4400 1D00")), (core::KbFilterHotkey{0x44, 0x1D}));

    // Pairing on: HID class and the two HID PSMs.
    const core::UsbFilterClassSetting pairing{core::UsbFilterClassSetting::kHidClassOfDevice, core::kHidControlPsm,
                                              core::kHidInterruptPsm};
    EXPECT_EQ(bytesOf(core::serialize(pairing)), hex("40050000 257A 277A"));
    EXPECT_EQ(*core::parseUsbFilterClassSetting(hex("0C010A00 0000 0000")),
              (core::UsbFilterClassSetting{0x0A010C, 0, 0}));

    core::UsbFilterDeviceTable devices;
    devices.addresses[0] = 0x0000665544332211;
    const auto table = bytesOf(core::serialize(devices));
    EXPECT_EQ(core::Bytes(table.begin(), table.begin() + 16), hex("1122334455660000 0000000000000000"));
    EXPECT_EQ(*core::parseUsbFilterDeviceTable(table), devices);

    const core::UsbFilterChannelBinding binding{3, 0x0000AABBCCDDEEFF};
    EXPECT_EQ(bytesOf(core::serialize(binding)), hex("03000000 00000000 FFEEDDCCBBAA0000"));
    EXPECT_EQ(*core::parseUsbFilterChannelBinding(hex("03000000 00000000 FFEEDDCCBBAA0000")), binding);

    const core::HidProfileChannelPair hosts{0x0000010203040506, 0x0000A1A2A3A4A5A6};
    EXPECT_EQ(bytesOf(core::serialize(hosts)), hex("0605040302010000 A6A5A4A3A2A10000"));
    EXPECT_EQ(*core::parseHidProfileChannelPair(hex("0605040302010000 A6A5A4A3A2A10000")), hosts);

    EXPECT_FALSE(core::parseKbFilterHotkey(hex("1100 2A")));
    EXPECT_FALSE(core::parseUsbFilterClassSetting(core::Bytes(7)));
    EXPECT_FALSE(core::parseUsbFilterDeviceTable(core::Bytes(47)));
    EXPECT_FALSE(core::parseUsbFilterChannelBinding(core::Bytes(15)));
    EXPECT_FALSE(core::parseHidProfileChannelPair(core::Bytes(15)));
}

TEST(FilterDriverBuffers, DriverAddressKeepsTheLowSixBytes) {
    const core::RadioAddress address{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    EXPECT_EQ(core::driverAddress(address), 0x0000665544332211u);
    EXPECT_EQ(core::radioAddressOf(0xFFFF665544332211u), address);
}

TEST(HidProfileConfigBlock, HasTheFixedHeaderLengthAndZeroTail) {
    core::HidProfileConfigBlock block;
    for (std::size_t i = 0; i < block.descriptor.size(); ++i) block.descriptor[i] = static_cast<std::uint8_t>(i + 1);
    const auto bytes = bytesOf(core::serialize(block));
    ASSERT_EQ(bytes.size(), 532u);
    EXPECT_EQ(core::Bytes(bytes.begin(), bytes.begin() + 22), hex("0001C000 00010101 FFFF0001 FFFFFFFF 78010000 0102"));
    EXPECT_EQ(bytes[395], 376 % 256);
    EXPECT_TRUE(std::all_of(bytes.begin() + 396, bytes.end(), [](std::uint8_t b) { return b == 0; }));
    auto parsed = core::parseHidProfileConfigBlock(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, block);

    auto bad_header = bytes;
    bad_header[2] = 0xC1;
    EXPECT_FALSE(core::parseHidProfileConfigBlock(bad_header));
    auto bad_length = bytes;
    bad_length[16] = 0x77;
    EXPECT_FALSE(core::parseHidProfileConfigBlock(bad_length));
    EXPECT_FALSE(core::parseHidProfileConfigBlock(core::ByteView(bytes).first(531)));
}

}  // namespace
