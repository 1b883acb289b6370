#include "platform/raw_input.hpp"
#include "platform/sim/raw_input_script.hpp"

#include <gtest/gtest.h>

#include <array>
#include <tuple>

namespace {

using platform::RawInput;
using platform::RawInputRecord;
using platform::RawInputType;

core::Bytes hex(const char* text) {
    core::Bytes bytes;
    auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (const char* p = text; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        bytes.push_back(static_cast<std::uint8_t>(digit(p[0]) << 4 | digit(p[1])));
        p += 2;
    }
    return bytes;
}

// Laid out by hand from the RAWINPUT, RAWMOUSE, RAWKEYBOARD and RAWHID structures of the 64-bit
// Windows headers: a 24-byte header (type, size, hDevice, wParam), then the device's part.
struct RecordCase {
    const char* name;
    const char* bytes;
    RawInputRecord record;
};

RawInputRecord mouseRecord() {
    RawInputRecord r;
    r.type = RawInputType::RIM_TYPEMOUSE;
    r.device = 0x10001;
    r.wparam = 1;
    r.mouse = {0x0001, 0x0001, 0x0078, 0, -5, 7, 0x34EFBEEF};
    return r;
}

RawInputRecord keyboardRecord() {
    RawInputRecord r;
    r.type = RawInputType::RIM_TYPEKEYBOARD;
    r.keyboard = {0x1E, 0x0003, 0x41, 0x0101, 0x44EFFEEB};
    return r;
}

RawInputRecord hidRecord() {
    RawInputRecord r;
    r.type = RawInputType::RIM_TYPEHID;
    r.device = 0x10002;
    r.wparam = 1;
    r.hid = {3, 2, {0x03, 0x40, 0x00, 0x03, 0x00, 0x00}};
    return r;
}

const RecordCase kRecords[] = {
    {"mouse", "00000000 30000000 0100010000000000 0100000000000000 0100 0000 0100 7800 00000000 FBFFFFFF 07000000 EFBEEF34",
     mouseRecord()},
    {"keyboard", "01000000 28000000 0000000000000000 0000000000000000 1E00 0300 0000 4100 01010000 EBFEEF44",
     keyboardRecord()},
    {"hid, two reports of 3 bytes", "02000000 26000000 0200010000000000 0100000000000000 03000000 02000000 034000 030000",
     hidRecord()},
};

TEST(RawInputRecordTest, WritesAndReadsTheWindowsLayout) {
    for (const auto& c : kRecords) {
        SCOPED_TRACE(c.name);
        const auto bytes = hex(c.bytes);
        EXPECT_EQ(platform::rawInputRecordSize(c.record), bytes.size());
        core::Bytes written(bytes.size() + 4, 0xCC);
        const auto size = platform::writeRawInputRecord(c.record, written);
        ASSERT_TRUE(size);
        written.resize(*size);
        EXPECT_EQ(written, bytes);
        const auto read = platform::readRawInputRecord(bytes);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, c.record);
    }
}

TEST(RawInputRecordTest, RefusesShortBuffersAndDamagedRecords) {
    for (const auto& c : kRecords) {
        SCOPED_TRACE(c.name);
        const auto bytes = hex(c.bytes);
        core::Bytes small(bytes.size() - 1);
        EXPECT_FALSE(platform::writeRawInputRecord(c.record, small));
        EXPECT_FALSE(platform::readRawInputRecord(core::ByteView(bytes.data(), bytes.size() - 1)));
    }
    auto unknown = hex(kRecords[0].bytes);
    unknown[0] = 3;
    EXPECT_FALSE(platform::readRawInputRecord(unknown));
    // A HID record whose report count does not match its size.
    auto miscounted = hex(kRecords[2].bytes);
    miscounted[28] = 3;
    EXPECT_FALSE(platform::readRawInputRecord(miscounted));
}

// A raw-input instance whose messages are kept instead of posted.
class RawInputTest : public ::testing::Test {
protected:
    struct Post {
        std::uint32_t window;
        std::uint32_t message;
        std::uint64_t wparam;
        std::int64_t lparam;
        bool operator==(const Post&) const = default;
    };

    RawInputTest() {
        raw_.setWindowPoster([this](std::uint32_t window, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) {
            posts_.push_back({window, message, wparam, lparam});
            return true;
        });
    }

    void registerFor(std::uint16_t page, std::uint16_t usage, std::uint32_t flags, std::uint32_t window) {
        const std::array<platform::RawInputDevice, 1> device{{{page, usage, flags, window}}};
        ASSERT_TRUE(raw_.registerDevices(device));
    }

    RawInput raw_;
    std::vector<Post> posts_;
};

TEST_F(RawInputTest, RegistrationsKeepOnePerCollectionAndRefuseBadEntriesWhole) {
    registerFor(1, 2, platform::RIDEV_INPUTSINK, 7);
    registerFor(1, 2, platform::RIDEV_INPUTSINK | platform::RIDEV_DEVNOTIFY, 9);
    ASSERT_EQ(raw_.registrations().size(), 1u);
    EXPECT_EQ(raw_.registrations()[0].target, 9u);

    struct Bad {
        const char* what;
        platform::RawInputDevice device;
    };
    const Bad bad[] = {
        {"remove naming a window", {1, 2, platform::RIDEV_REMOVE, 9}},
        {"sink without a window", {1, 6, platform::RIDEV_INPUTSINK, 0}},
        {"notification without a window", {1, 6, platform::RIDEV_DEVNOTIFY, 0}},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.what);
        // The good entry before it is not taken either.
        const std::array<platform::RawInputDevice, 2> devices{{{0x0C, 1, platform::RIDEV_INPUTSINK, 9}, b.device}};
        EXPECT_FALSE(raw_.registerDevices(devices));
        EXPECT_EQ(raw_.registrations().size(), 1u);
    }
    registerFor(1, 2, platform::RIDEV_REMOVE, 0);
    EXPECT_TRUE(raw_.registrations().empty());
}

TEST_F(RawInputTest, InputGoesToTheRegisteredWindowAndIsReadBackByItsHandle) {
    registerFor(1, 6, platform::RIDEV_INPUTSINK, 7);
    registerFor(1, 2, 0, 8);
    EXPECT_TRUE(raw_.deliverKeyboard(0, keyboardRecord().keyboard));
    EXPECT_TRUE(raw_.deliverMouse(0x55, mouseRecord().mouse));
    ASSERT_EQ(posts_.size(), 2u);
    EXPECT_EQ(posts_[0].window, 7u);
    EXPECT_EQ(posts_[0].message, platform::WM_INPUT);
    EXPECT_EQ(posts_[0].wparam, platform::RIM_INPUTSINK);
    EXPECT_EQ(posts_[1].window, 8u);
    EXPECT_EQ(posts_[1].wparam, platform::RIM_INPUT);

    std::array<std::uint8_t, 48> buffer{};
    const auto size = raw_.getRawInputData(posts_[1].lparam, buffer);
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, 48u);
    const auto record = platform::readRawInputRecord(core::ByteView(buffer.data(), *size));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->device, 0x55u);
    EXPECT_EQ(record->mouse, mouseRecord().mouse);

    // No window for HID input of an unknown device, nor for a collection nobody registered.
    EXPECT_FALSE(raw_.deliverHid(0x99, 3, hex("034000")));
    registerFor(1, 6, platform::RIDEV_REMOVE, 0);
    EXPECT_FALSE(raw_.deliverKeyboard(0, keyboardRecord().keyboard));
    EXPECT_FALSE(raw_.getRawInputData(0x7777, buffer));
}

TEST_F(RawInputTest, OnlyTheLatestRecordsCanBeRead) {
    registerFor(1, 6, platform::RIDEV_INPUTSINK, 7);
    for (std::size_t i = 0; i <= RawInput::kRecordsKept; ++i) raw_.deliverKeyboard(0, keyboardRecord().keyboard);
    std::array<std::uint8_t, 48> buffer{};
    EXPECT_FALSE(raw_.getRawInputData(posts_.front().lparam, buffer));
    EXPECT_TRUE(raw_.getRawInputData(posts_.back().lparam, buffer));
}

TEST_F(RawInputTest, DeviceChangesReachNotifiedWindowsOnly) {
    registerFor(0x0C, 1, platform::RIDEV_INPUTSINK | platform::RIDEV_DEVNOTIFY, 7);
    registerFor(1, 0x80, platform::RIDEV_INPUTSINK, 8);  // no notification asked
    const auto notification = raw_.registerDeviceNotification(9);

    const auto consumer = raw_.addDevice({RawInputType::RIM_TYPEHID, 0x46D, 0xC52B, 0x0C, 1}, hex("050C0901"));
    const auto system_control = raw_.addDevice({RawInputType::RIM_TYPEHID, 0x46D, 0xC52B, 1, 0x80});
    const auto mouse = raw_.addDevice({RawInputType::RIM_TYPEMOUSE, 0, 0, 1, 2});
    const std::vector<Post> arrivals{
        {7, platform::WM_INPUT_DEVICE_CHANGE, platform::GIDC_ARRIVAL, static_cast<std::int64_t>(consumer)},
        {9, platform::WM_DEVICECHANGE, platform::DBT_DEVICEARRIVAL, 0},
        {9, platform::WM_DEVICECHANGE, platform::DBT_DEVICEARRIVAL, 0},
    };
    EXPECT_EQ(posts_, arrivals);
    EXPECT_EQ(raw_.devices().size(), 3u);
    EXPECT_EQ(raw_.descriptor(consumer), hex("050C0901"));
    EXPECT_FALSE(raw_.descriptor(mouse).has_value());
    EXPECT_EQ(raw_.info(system_control)->usage, 0x80);

    posts_.clear();
    EXPECT_TRUE(raw_.unregisterDeviceNotification(notification));
    ASSERT_TRUE(raw_.removeDevice(consumer));
    EXPECT_EQ(posts_, (std::vector<Post>{{7, platform::WM_INPUT_DEVICE_CHANGE, platform::GIDC_REMOVAL,
                                          static_cast<std::int64_t>(consumer)}}));
    EXPECT_FALSE(raw_.info(consumer).has_value());
    EXPECT_FALSE(raw_.removeDevice(consumer));
}

TEST_F(RawInputTest, SimCommandsScriptDevicesAndInput) {
    platform::sim::RawInputScript script(raw_);
    registerFor(0x0C, 1, platform::RIDEV_INPUTSINK, 7);
    registerFor(1, 6, platform::RIDEV_INPUTSINK, 7);
    const auto added = script.control("add hid 0x0c 1 050C");
    ASSERT_EQ(added.rfind("ok\n", 0), 0u) << added;
    const auto handle = std::stoull(added.substr(3), nullptr, 0);
    EXPECT_EQ(script.control("hid " + std::to_string(handle) + " 034000 030000"), "ok\n");
    EXPECT_EQ(script.control("key 0 0 0x25 up e0 extra 0x44EFFEEB"), "ok\n");
    ASSERT_EQ(posts_.size(), 2u);

    std::array<std::uint8_t, 48> buffer{};
    auto size = raw_.getRawInputData(posts_[0].lparam, buffer);
    ASSERT_TRUE(size);
    EXPECT_EQ(platform::readRawInputRecord(core::ByteView(buffer.data(), *size))->hid, hidRecord().hid);
    size = raw_.getRawInputData(posts_[1].lparam, buffer);
    ASSERT_TRUE(size);
    const auto key = platform::readRawInputRecord(core::ByteView(buffer.data(), *size))->keyboard;
    EXPECT_EQ(key, (platform::RawKeyboard{0, platform::RI_KEY_BREAK | platform::RI_KEY_E0, 0x25, 0x0101, 0x44EFFEEB}));

    for (const char* bad : {"hid 1 0340 030000", "add pen 1 2", "mouse 0 x 1", "key 0 0 0x25 sideways", "frobnicate"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(script.control(bad).rfind("error: ", 0), 0u);
    }
}

}  // namespace
