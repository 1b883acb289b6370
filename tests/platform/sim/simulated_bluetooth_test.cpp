#include "core/filter_driver_buffers.hpp"
#include "core/filter_driver_codes.hpp"
#include "platform/device.hpp"
#include "platform/rfcomm.hpp"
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

core::RadioAddress otherAddress() { return {1, 2, 3, 4, 5, 6}; }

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

TEST_F(SimulatedBluetoothTest, IncomingConnectionsNeedARadio) {
    EXPECT_FALSE(world_.enableIncomingConnections(true));
    EXPECT_FALSE(world_.connectable());
    ASSERT_TRUE(world_.setRadio(platform::BluetoothRadio{kRadio, "DESK", 0x1C010C}));
    ASSERT_TRUE(world_.enableIncomingConnections(true));
    EXPECT_TRUE(world_.connectable());
    ASSERT_TRUE(world_.setRadio(std::nullopt));
    EXPECT_FALSE(world_.connectable());
}

// The radio's switch is the one RFCOMM connects to the radio obey.
TEST_F(SimulatedBluetoothTest, IncomingConnectionsAreTheSwitchOfTheRfcommChannels) {
    ASSERT_TRUE(world_.setRadio(platform::BluetoothRadio{kRadio, "DESK", 0x1C010C}));
    asio::io_context io;
    auto listener = platform::RfcommListener::listen(io.get_executor(), root_, kRadio, 1, 1);
    ASSERT_TRUE(listener);
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        ASSERT_TRUE(world_.enableIncomingConnections(on));
        EXPECT_EQ(platform::rfcommIncomingConnections(root_), on);
        EXPECT_EQ(static_cast<bool>(platform::connectRfcomm(io.get_executor(), root_, kPhone, {kRadio, {}, 1})), on);
    }
    ASSERT_TRUE(platform::enableRfcommIncomingConnections(root_, true));
    EXPECT_TRUE(world_.connectable());
}

TEST_F(SimulatedBluetoothTest, LookupsAnswerFromTheCacheUntilItIsFlushed) {
    const std::string hid = "{00001124-0000-1000-8000-00805F9B34FB}";
    ASSERT_TRUE(world_.setRadio(platform::BluetoothRadio{kRadio, "DESK", 0x1C010C}));
    ASSERT_TRUE(world_.pair(phone()));
    EXPECT_FALSE(world_.sdpHasClass(kPhone, hid));
    ASSERT_TRUE(world_.setDeviceServices(kPhone, {kRfcommClass, hid}));
    EXPECT_FALSE(world_.sdpHasClass(kPhone, hid));
    EXPECT_TRUE(world_.sdpHasClass(kPhone, hid, true));
    ASSERT_TRUE(world_.setDeviceServices(kPhone, {}));
    EXPECT_TRUE(world_.sdpHasClass(kPhone, hid));
    // Pairing again starts the device's records afresh.
    ASSERT_TRUE(world_.pair(phone()));
    EXPECT_FALSE(world_.sdpHasClass(kPhone, hid));
    EXPECT_EQ(world_.setDeviceServices(otherAddress(), {}).error().code, std::errc::no_such_device_or_address);
}

TEST_F(SimulatedBluetoothTest, TheSystemsHandlingOfAServiceIsSwitchedPerPairedDevice) {
    ASSERT_TRUE(world_.setRadio(platform::BluetoothRadio{kRadio, "DESK", 0x1C010C}));
    EXPECT_EQ(world_.setServiceState(kPhone, kRfcommClass, false).error().code, std::errc::no_such_device_or_address);
    ASSERT_TRUE(world_.pair(phone()));
    ASSERT_TRUE(world_.setServiceState(kPhone, kRfcommClass, false));
    // Once is enough, whatever the spelling of the class.
    ASSERT_TRUE(world_.setServiceState(kPhone, "{42faf9cf-61e5-44c1-a345-566a8ce2376d}", false));
    EXPECT_EQ(world_.disabledServices(kPhone), std::vector<std::string>{"{42faf9cf-61e5-44c1-a345-566a8ce2376d}"});
    ASSERT_TRUE(world_.setServiceState(kPhone, kRfcommClass, true));
    EXPECT_TRUE(world_.disabledServices(kPhone).empty());
    ASSERT_TRUE(world_.setServiceState(kPhone, kRfcommClass, false));
    // Pairing again starts the device's record afresh.
    ASSERT_TRUE(world_.pair(phone()));
    EXPECT_TRUE(world_.disabledServices(kPhone).empty());
}

// Two instances of one machine: separate roots, one radio address, one air.
class SharedAirTest : public SimulatedBluetoothTest {
protected:
    SharedAirTest()
        : second_root_(second_.path()), first_(root_, air_.path()), second_world_(second_root_, air_.path()) {
        EXPECT_TRUE(first_.setRadio(platform::BluetoothRadio{kRadio, "DESK", 0x1C010C}));
        EXPECT_TRUE(second_world_.setRadio(platform::BluetoothRadio{kRadio, "DESK", 0x1C010C}));
    }

    tests::TempDir second_;
    tests::TempDir air_;
    platform::Root second_root_;
    platform::sim::SimulatedBluetooth first_;
    platform::sim::SimulatedBluetooth second_world_;
};

TEST_F(SharedAirTest, ServiceRecordsShowToEveryInstance) {
    const platform::RfcommServiceRecord record{kRfcommClass, "DESK Velmar RFCOMM Server", "Velmar RFCOMM service",
                                               kRadio, 4};
    ASSERT_TRUE(first_.registerService(record));
    ASSERT_TRUE(first_.registerService(record));
    EXPECT_EQ(second_world_.serviceRecords(), std::vector<platform::RfcommServiceRecord>{record});
    ASSERT_TRUE(second_world_.deleteService(record));
    EXPECT_TRUE(first_.serviceRecords().empty());
    EXPECT_EQ(first_.deleteService(record).error().code, std::errc::no_such_file_or_directory);
    auto broken = record;
    broken.comment = "two\nlines";
    EXPECT_EQ(first_.registerService(broken).error().code, std::errc::invalid_argument);
}

TEST_F(SharedAirTest, AConnectByServiceClassFindsTheChannelThatRadiosRecordNames) {
    const core::RadioAddress other{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    ASSERT_TRUE(first_.registerService({kRfcommClass, "DESK Velmar RFCOMM Server", "", kRadio, 4}));
    ASSERT_TRUE(first_.registerService({"{00001101-0000-1000-8000-00805F9B34FB}", "Serial", "", other, 7}));
    EXPECT_EQ(second_world_.rfcommChannel(kRadio, "{42faf9cf-61e5-44c1-a345-566a8ce2376d}"), 4);
    EXPECT_EQ(second_world_.rfcommChannel(other, kRfcommClass), std::nullopt);
    EXPECT_EQ(second_world_.rfcommChannel(kRadio, "{00001101-0000-1000-8000-00805F9B34FB}"), std::nullopt);
}

}  // namespace
