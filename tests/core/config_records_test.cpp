#include "core/device.hpp"
#include "core/main_config_record.hpp"
#include "core/peer_config_file.hpp"
#include "core/settings_records.hpp"

#include "tests/support/hex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using tests::bytesOf;
using tests::hex;

TEST(RadioAddress, TextFormsPutTheMostSignificantByteFirst) {
    const core::RadioAddress address{0x0f, 0xee, 0x0d, 0xcc, 0x0b, 0xaa};
    EXPECT_EQ(core::addressHex(address, true), "AA0BCC0DEE0F");
    EXPECT_EQ(core::addressHex(address, false), "aa0bcc0dee0f");
    EXPECT_EQ(core::addressText(address), "aa:0b:cc:0d:ee:0f");
}

TEST(MainConfigRecord, DefaultsMatchTheFileLayout) {
    core::MainConfigRecord record;
    record.general.port = 20119;
    // reserved, radio(6), mode 0, operation 1, autostart 0, port 0x4E97, reserved, 7 zero;
    // hotkeys: mouse 1, Ctrl, Shift, then zeros.
    const auto expected = hex("00 000000000000 00 01 00 974E 00 00000000000000"
                              "01 00 03 00 0000 00 00 00 00 00000000000000");
    EXPECT_EQ(bytesOf(core::serialize(record)), expected);
    EXPECT_EQ(*core::parseMainConfigRecord(expected), record);
}

TEST(MainConfigRecord, RoundTripsEveryField) {
    const auto bytes = hex("7F 665544332211 01 00 02 3412 09 00000000000000"
                           "00 02 01 03 ABCD 01 01 01 01 00000000000000");
    auto record = core::parseMainConfigRecord(bytes);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->general.reserved, 0x7F);
    EXPECT_EQ(record->general.radio, (core::RadioAddress{0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(record->general.mode, 1);
    EXPECT_EQ(record->general.port, 0x1234);
    EXPECT_EQ(record->hotkeys.reserved, (std::array<std::uint8_t, 2>{0xAB, 0xCD}));
    EXPECT_EQ(record->hotkeys.hid_emulation_registered, 1);
    EXPECT_EQ(bytesOf(core::serialize(*record)), bytes);
}

TEST(MainConfigRecord, RejectsShortInput) {
    EXPECT_FALSE(core::parseMainConfigRecord(core::Bytes(36)));
    EXPECT_FALSE(core::parseGeneralSettingsBlock(core::Bytes(19)));
    EXPECT_FALSE(core::parseHotkeySettingsBlock(core::Bytes(16)));
}

TEST(DeviceSlotRecord, DefaultRecordBytes) {
    core::Bytes expected(43, 0);
    expected[17] = 255;
    expected[27] = 255;
    expected[28] = 1;
    expected[30] = 6;
    expected[31] = 1;
    EXPECT_EQ(bytesOf(core::serialize(core::DeviceSlotRecord{})), expected);
    EXPECT_EQ(*core::parseDeviceSlotRecord(expected), core::DeviceSlotRecord{});
}

TEST(DeviceSlotRecord, RoundTripsEveryField) {
    // present, address, hello, 1920, 1080, portrait, layout 4, type C1, attrs, index 2, 8 zero,
    // user option, position 1, edge, mouse mode, speed, clipboard, prefer network, swap, policy, 8 zero
    const auto bytes = hex("01 A1A2A3A4A5A6 01 8007 3804 01 04 C1 0A 0B 02 0000000000000000"
                           "05 01 00 02 09 00 01 01 05 0000000000000000");
    auto record = core::parseDeviceSlotRecord(bytes);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->width, 1920);
    EXPECT_EQ(record->height, 1080);
    EXPECT_EQ(record->device_type, 0xC1);
    EXPECT_EQ(record->position, 1);
    EXPECT_EQ(record->sharing_policy, 5);
    EXPECT_EQ(bytesOf(core::serialize(*record)), bytes);
    EXPECT_FALSE(core::parseDeviceSlotRecord(core::ByteView(bytes).first(42)));
}

TEST(PeerAddressBlock, RoundTripsAndKeepsUninterpretedBytes) {
    const auto bytes = hex("0102030405060708 C0A80001 20010DB8000000000000000000000001 C0A80002"
                           "FE800000000000000000000000000002 1F4E 04 01 DEADBEEF");
    auto block = core::parsePeerAddressBlock(bytes);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->adapter_luid, 0x0807060504030201u);
    EXPECT_EQ(block->peer_port, 0x4E1F);
    EXPECT_EQ(block->pending, core::PeerAddressBlock::kPortChanged);
    EXPECT_EQ(bytesOf(core::serialize(*block)), bytes);
}

// Written by hand from the field table: adapter id 0x0047000003000000 (Wi-Fi, index 3), local
// 192.168.1.5 and fe80::1, peer 192.168.1.9 and fe80::2, port 20119 (0x4E97), changes 0x05,
// option 0x10 (a client's server record: IPv4 first), tail de ad be ef.
TEST(PeerAddressBlock, ReadsAndWritesEveryFieldAtItsOffset) {
    const auto bytes = hex("0000000300004700 c0a80105 fe800000000000000000000000000001 c0a80109"
                           "fe800000000000000000000000000002 974e 05 10 deadbeef");
    core::PeerAddressBlock expected;
    expected.adapter_luid = 0x0047'0000'0300'0000;
    expected.local_ipv4 = {192, 168, 1, 5};
    expected.local_ipv6 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    expected.peer_ipv4 = {192, 168, 1, 9};
    expected.peer_ipv6 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    expected.peer_port = 20119;
    expected.pending = core::PeerAddressBlock::kIpv4Changed | core::PeerAddressBlock::kPortChanged;
    expected.option = core::PeerAddressBlock::kPreferIpv4;
    expected.opaque = {0xde, 0xad, 0xbe, 0xef};
    ASSERT_EQ(bytes.size(), core::PeerAddressBlock::kSize);
    EXPECT_EQ(bytesOf(core::serialize(expected)), bytes);
    const auto read = core::parsePeerAddressBlock(bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, expected);
    EXPECT_FALSE(core::parsePeerAddressBlock(core::ByteView(bytes).first(55)));
}

TEST(KnownServerBlock, ListSkipsEmptyEntriesAndRoundTrips) {
    core::Bytes bytes(74, 0);
    for (int i = 0; i < 6; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x10 + i);
    bytes[6] = 0x21;   // first list entry
    bytes[18] = 0x31;  // third entry; the second is empty
    auto block = core::parseKnownServerBlock(bytes);
    ASSERT_TRUE(block);
    ASSERT_EQ(block->known.size(), 2u);
    EXPECT_EQ(block->known[1][0], 0x31);
    // Written back, the list closes up: the third entry moves into the second place.
    auto written = bytesOf(core::serialize(*block));
    EXPECT_EQ(written[12], 0x31);
    EXPECT_EQ(written[18], 0x00);
}

TEST(KnownServerRecord, RoundTrips) {
    core::Bytes bytes(64, 0);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    auto record = core::parseKnownServerRecord(bytes);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->peer.peer_port, core::loadLe16(bytes.data() + 8 + 48));
    EXPECT_EQ(bytesOf(core::serialize(*record)), bytes);
}

TEST(SettingsRecords, RoundTripAgainstFixtures) {
    const auto general = hex("01 00 3412 02 07");
    EXPECT_EQ(*core::parseGeneralSettingsRecord(general), (core::GeneralSettingsRecord{1, 0, 0x1234, 2, 7}));
    EXPECT_EQ(bytesOf(core::serialize(*core::parseGeneralSettingsRecord(general))), general);

    const auto hotkey = hex("01 02 01 03 01 0000");
    EXPECT_EQ(*core::parseHotkeySettingsRecord(hotkey), (core::HotkeySettingsRecord{1, 2, 1, 3, 1}));
    EXPECT_EQ(bytesOf(core::serialize(*core::parseHotkeySettingsRecord(hotkey))), hotkey);

    const auto device = hex("01 00 0000 3804 01 07 00 01 0A 00 01 01 04 00");
    auto parsed = core::parseDeviceSettingsRecord(device);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->height, 1080);
    EXPECT_EQ(parsed->pointer_speed, 10);
    EXPECT_EQ(bytesOf(core::serialize(*parsed)), device);

    EXPECT_FALSE(core::parseGeneralSettingsRecord(core::Bytes(5)));
    EXPECT_FALSE(core::parseHotkeySettingsRecord(core::Bytes(6)));
    EXPECT_FALSE(core::parseDeviceSettingsRecord(core::Bytes(15)));
}

TEST(SettingsRecords, GeneralRecordRefusesWhatLaterStartsCouldNotUse) {
    const struct {
        const char* bytes;
        bool taken;
    } cases[] = {
        {"00 01 3412 00 00", true},   // client
        {"01 01 3412 00 00", true},   // server
        {"02 01 3412 00 00", false},  // no such mode: stored, the engine program would not start
        {"FF 01 3412 00 00", false},
        {"01 01 0100 00 00", true},   // the lowest port
        {"01 01 FFFF 00 00", true},
        {"01 01 0000 00 00", false},  // port 0: no listener at any later start
        {"01 01 3412 01 00", true},   // autostart disabled
        {"01 01 3412 02 00", true},   // ask at exit
        {"01 01 3412 03 00", false},  // no such autostart mode
        {"01 01 3412 09 00", false},
        {"01 09 3412 00 00", true},   // any non-zero operation byte is on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(static_cast<bool>(core::parseGeneralSettingsRecord(hex(c.bytes))), c.taken);
    }
}

TEST(SettingsRecords, GeneralRecordKeepsTheEnginesOwnBytes) {
    core::GeneralSettingsBlock current;
    current.reserved = 0x42;
    current.radio = {1, 2, 3, 4, 5, 6};
    const auto block = core::applyGeneralSettings(current, {1, 0, 30000, 2, 9});
    EXPECT_EQ(bytesOf(core::serialize(block)), hex("42 010203040506 01 00 02 3075 09 00000000000000"));
    // The operation byte is a flag: any non-zero value is stored as 1.
    for (const std::uint8_t operation : {1, 9, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(operation));
        EXPECT_EQ(core::applyGeneralSettings(current, {0, operation, 30000, 0, 0}).operation, 1);
    }
}

TEST(SettingsRecords, HotkeyRecordChangesOnlyItsBytes) {
    core::HotkeySettingsBlock current;
    current.ca_issued = 1;
    current.reserved = {7, 8};
    const auto block = core::applyHotkeySettings(current, {0, 2, 1, 3, 1});
    EXPECT_EQ(bytesOf(core::serialize(block)), hex("00 02 01 03 0708 01 00 00 01 00000000000000"));
}

TEST(SettingsRecords, DeviceRecordWithAZeroDimensionKeepsTheScreen) {
    core::DeviceSlotRecord current;
    current.width = 800;
    current.height = 600;
    current.portrait = 0;
    core::DeviceSettingsRecord record;
    record.width = 0;
    record.height = 1080;
    record.portrait = 1;
    record.user_option = 3;
    record.return_at_edge = 0;
    record.mouse_mode = 2;
    record.pointer_speed = 9;
    record.clipboard_allowed = 0;
    record.prefer_network = 1;
    record.win_ctrl_swap = 1;
    record.sharing_policy = 5;
    auto slot = core::applyDeviceSettings(current, record);
    EXPECT_EQ(slot.width, 800);
    EXPECT_EQ(slot.height, 600);
    EXPECT_EQ(slot.portrait, 0);
    auto bytes = bytesOf(core::serialize(slot));
    EXPECT_EQ(bytes[26], 3);
    EXPECT_EQ(core::ByteView(bytes).subspan(28, 7).size(), 7u);
    EXPECT_EQ(core::Bytes(bytes.begin() + 28, bytes.begin() + 35), hex("00 02 09 00 01 01 05"));

    record.width = 1920;
    slot = core::applyDeviceSettings(current, record);
    EXPECT_EQ(slot.width, 1920);
    EXPECT_EQ(slot.height, 1080);
    EXPECT_EQ(slot.portrait, 1);
}

}  // namespace
