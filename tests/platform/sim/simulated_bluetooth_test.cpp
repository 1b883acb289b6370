#include "core/filter_driver_buffers.hpp"
#include "core/filter_driver_codes.hpp"
#include "platform/device.hpp"
#include "platform/sim/driver_backend.hpp"
#include "platform/sim/simulated_bluetooth.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

namespace {

using namespace std::chrono_literals;

constexpr auto kMachine = platform::Registry::Hive::localMachine;
const core::RadioAddress kRadio{0x66, 0x55, 0x44, 0x33, 0x22, 0x11};  // 112233445566
const core::RadioAddress kPhone{0x06, 0x05, 0x04, 0x03, 0x02, 0xA1};  // A10203040506
const std::string kRfcommClass = "{42FAF9CF-61E5-44C1-A345-566A8CE2376D}";

class SimulatedBluetoothTest : public ::testing::Test {
protected:
    SimulatedBluetoothTest() : root_(temp_.path()), world_(root_), registry_(root_.registryDir()) {}

    platform::BluetoothDeviceInfo phone() const {
        platform::BluetoothDeviceInfo device;
        device.address = kPhone;
        device.name = "Mina's phone";
        device.class_of_device = 0x5A020C;
        device.service_classes = {kRfcommClass};
        return device;
    }

    tests::TempDir temp_;
    platform::Root root_;
    platform::sim::SimulatedBluetooth world_;
    platform::Registry registry_;
};

TEST(BluetoothAddress, ParsesTwelveHexDigitsMostSignificantFirst) {
    EXPECT_EQ(platform::parseBluetoothAddress("112233445566"), kRadio);
    EXPECT_EQ(platform::parseBluetoothAddress("a10203040506"), kPhone);
    for (const char* bad : {"", "11223344556", "1122334455667", "11223344556g", "11:22:33:44:55"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(platform::parseBluetoothAddress(bad));
    }
}

TEST_F(SimulatedBluetoothTest, TheRadioComesAndGoesInBthEnum) {
    EXPECT_TRUE(world_.radios().empty());
    ASSERT_TRUE(world_.setRadio(platform::BluetoothRadio{kRadio, "DESK", 0x1C010C}));
    auto radios = world_.radios();
    ASSERT_EQ(radios.size(), 1u);
    EXPECT_EQ(radios[0].address, kRadio);
    EXPECT_EQ(radios[0].class_of_device, 0x1C010Cu);
    auto enum_key = registry_.open(kMachine, "SYSTEM\\CurrentControlSet\\services\\BthEnum\\Enum");
    ASSERT_TRUE(enum_key);
    EXPECT_EQ(enum_key->getDword("Count"), 1u);

    auto event = platform::Event::create(platform::Event::Reset::manual, false);
    auto watch = enum_key->notify(true, event);
    ASSERT_TRUE(watch);
    ASSERT_TRUE(world_.setRadio(std::nullopt));
    EXPECT_TRUE(world_.radios().empty());
    EXPECT_TRUE(event->waitFor(10s));
    EXPECT_EQ(enum_key->getDword("Count"), 0u);
}

TEST_F(SimulatedBluetoothTest, PairingWritesTheStacksKeysAndRemovalTakesThemAway) {
    EXPECT_EQ(world_.pair(phone()).error().code, std::errc::no_such_device) << "no radio, no pairing";
    ASSERT_TRUE(world_.setRadio(platform::BluetoothRadio{kRadio, "DESK", 0x1C010C}));
    auto keys = registry_.create(kMachine, "SYSTEM\\CurrentControlSet\\services\\BTHPORT\\Parameters\\Keys");
    auto event = platform::Event::create(platform::Event::Reset::manual, false);
    auto watch = keys->notify(true, event);
    ASSERT_TRUE(watch);

    ASSERT_TRUE(world_.pair(phone()));
    EXPECT_TRUE(event->waitFor(10s));
    auto radio_keys = registry_.open(kMachine, "SYSTEM\\CurrentControlSet\\services\\BTHPORT\\Parameters\\Keys\\112233445566");
    ASSERT_TRUE(radio_keys);
    EXPECT_TRUE(radio_keys->getBinary("a10203040506"));
    auto names = registry_.open(kMachine, "SYSTEM\\CurrentControlSet\\services\\BTHPORT\\Parameters\\Devices\\a10203040506");
    ASSERT_TRUE(names);
    const std::string stored = "Mina's phone";
    core::Bytes expected(stored.begin(), stored.end());
    expected.push_back(0);
    EXPECT_EQ(names->getBinary("Name"), expected);

    auto info = world_.deviceInfo(kPhone);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "Mina's phone");
    EXPECT_EQ(world_.devices().size(), 1u);
    EXPECT_TRUE(world_.sdpHasClass(kPhone, "{42faf9cf-61e5-44c1-a345-566a8ce2376d}"));
    EXPECT_FALSE(world_.sdpHasClass(kPhone, "{00001124-0000-1000-8000-00805F9B34FB}"));

    event->reset();
    auto again = keys->notify(true, event);
    ASSERT_TRUE(world_.removeDevice(kPhone));
    EXPECT_TRUE(event->waitFor(10s));
    EXPECT_FALSE(radio_keys->getBinary("a10203040506"));
    EXPECT_FALSE(registry_.open(kMachine, "SYSTEM\\CurrentControlSet\\services\\BTHPORT\\Parameters\\Devices\\a10203040506"));
    EXPECT_FALSE(world_.deviceInfo(kPhone));
    EXPECT_FALSE(world_.sdpHasClass(kPhone, kRfcommClass));
    EXPECT_EQ(world_.removeDevice(kPhone).error().code, std::errc::no_such_device_or_address);
}

TEST_F(SimulatedBluetoothTest, RenamesAPairedDeviceInItsRecordAndTheStacksKey) {
    ASSERT_TRUE(world_.setRadio(platform::BluetoothRadio{kRadio, "DESK", 0x1C010C}));
    ASSERT_TRUE(world_.pair(phone()));
    const std::string emoji = "\xF0\x9F\x93\xB1";  // U+1F4F1: two UTF-16 units
    std::string emoji_123, emoji_124;
    for (int i = 0; i < 123; ++i) emoji_123 += emoji;
    emoji_124 = emoji_123 + emoji;
    struct Case {
        std::string name;
        bool taken;
    };
    const Case cases[] = {
        {"Desk tablet", true},
        {std::string(platform::kMaxDeviceNameLength, 'x'), true},
        {std::string(platform::kMaxDeviceNameLength + 1, 'y'), false},
        {emoji_123, true},   // 246 units
        {emoji_124, false},  // 248 units in 124 characters
        {"two\nlines", false},
    };
    std::string current = "Mina's phone";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 16));
        const auto renamed = world_.updateDeviceRecord(kPhone, c.name);
        EXPECT_EQ(renamed.hasValue(), c.taken);
        if (c.taken) current = c.name;
        else EXPECT_EQ(renamed.error().code, std::errc::invalid_argument);
        EXPECT_EQ(world_.deviceInfo(kPhone)->name, current);
        auto names = registry_.open(kMachine, "SYSTEM\\CurrentControlSet\\services\\BTHPORT\\Parameters\\Devices\\a10203040506");
        ASSERT_TRUE(names);
        core::Bytes expected(current.begin(), current.end());
        expected.push_back(0);
        EXPECT_EQ(names->getBinary("Name"), expected);
    }

    EXPECT_EQ(world_.updateDeviceRecord(kRadio, "Not paired").error().code, std::errc::no_such_device_or_address);
    EXPECT_FALSE(registry_.open(kMachine, "SYSTEM\\CurrentControlSet\\services\\BTHPORT\\Parameters\\Devices\\112233445566"));
}

TEST_F(SimulatedBluetoothTest, RefusesNamesThatWouldBreakItsFiles) {
    ASSERT_TRUE(world_.setRadio(platform::BluetoothRadio{kRadio, "DESK", 0x1C010C}));
    auto device = phone();
    device.name = "two\nlines";
    EXPECT_FALSE(world_.pair(device));
    device = phone();
    device.service_classes = {"{A}\n{B}"};
    EXPECT_FALSE(world_.pair(device));
    EXPECT_TRUE(world_.devices().empty());
}

TEST_F(SimulatedBluetoothTest, LocalServiceRecordsNeedARadio) {
    const std::string hid_emulation = "{308A4C5A-1F45-4E63-82A5-422FB8A881DF}";
    EXPECT_FALSE(world_.setLocalService(hid_emulation, 0, true));
    ASSERT_TRUE(world_.setRadio(platform::BluetoothRadio{kRadio, "DESK", 0x1C010C}));
    ASSERT_TRUE(world_.setLocalService(hid_emulation, 3, true));
    EXPECT_TRUE(world_.localServiceEnabled(hid_emulation, 3));
    EXPECT_FALSE(world_.localServiceEnabled(hid_emulation, 2));
    ASSERT_TRUE(world_.setLocalService(hid_emulation, 3, false));
    EXPECT_FALSE(world_.localServiceEnabled(hid_emulation, 3));
}

TEST_F(SimulatedBluetoothTest, DisconnectDropsTheDevicesLinksAndDiscoveryNeedsARadio) {
    EXPECT_FALSE(world_.enableDiscovery(true));
    EXPECT_EQ(world_.disconnectDevice(kPhone).error().code, std::errc::no_such_device);
    ASSERT_TRUE(world_.setRadio(platform::BluetoothRadio{kRadio, "DESK", 0x1C010C}));
    ASSERT_TRUE(world_.enableDiscovery(true));
    EXPECT_TRUE(world_.discoverable());
    ASSERT_TRUE(world_.enableDiscovery(false));
    EXPECT_FALSE(world_.discoverable());

    auto device = phone();
    device.connected = true;
    ASSERT_TRUE(world_.pair(device));
    // The phone is the host of a HID profile channel of this process.
    platform::sim::DriverBackend drivers;
    auto& channel = drivers.hidProfile(1);
    asio::io_context io;
    auto handle = *platform::Device::open(platform::sim::HidProfileSimulator::devicePath(1), io.get_executor());
    ASSERT_TRUE(handle->control(core::IOCTL_HIDPROFILE_LISTEN));
    ASSERT_TRUE(channel.hostConnects(core::driverAddress(kPhone)));

    ASSERT_TRUE(world_.disconnectDevice(kPhone));
    EXPECT_EQ(channel.settings().control_host, 0u);
    EXPECT_FALSE(world_.deviceInfo(kPhone)->connected);
    EXPECT_EQ(world_.disconnectDevice(kPhone).error().code, std::errc::not_connected);
}

}  // namespace
