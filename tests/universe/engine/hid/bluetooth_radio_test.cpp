#include "universe/engine/hid/bluetooth_radio.hpp"

#include "core/filter_driver_codes.hpp"
#include "core/hid_report_descriptor.hpp"
#include "platform/os.hpp"
#include "platform/sim/driver_backend.hpp"
#include "platform/sim/hid_profile_simulator.hpp"
#include "platform/sim/simulated_bluetooth.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <optional>
#include <string>
#include <vector>

// Its own namespace: the test program is built as one unit with its neighbours.
namespace bluetooth_radio_test {
namespace {

const core::RadioAddress kRadio{0x5F, 0x4E, 0x3D, 0x2C, 0x1B, 0x0A};
const core::RadioAddress kPhone{0x66, 0x55, 0x44, 0x33, 0x22, 0x11};  // 112233445566

class BluetoothRadioTest : public ::testing::Test {
protected:
    BluetoothRadioTest() : root_(temp_.path()), bluetooth_(root_) {}

    std::string records() const {
        std::string states;
        for (std::uint32_t instance = 0; instance < 5; ++instance)
            states += bluetooth_.localServiceEnabled(std::string(core::kHidEmulationServiceClass), instance) ? '1' : '0';
        return states;
    }

    void radioIn() { ASSERT_TRUE(bluetooth_.setRadio(platform::BluetoothRadio{kRadio, "server", 0x1C010C})); }

    tests::TempDir temp_;
    platform::Root root_;
    platform::sim::SimulatedBluetooth bluetooth_;
};

TEST_F(BluetoothRadioTest, TheEmulationRecordsNeedARadio) {
    EXPECT_FALSE(Velmar::Kvm::SetHidEmulationService(bluetooth_, true));
    EXPECT_EQ(records(), "00000");
    ASSERT_TRUE(bluetooth_.setRadio(platform::BluetoothRadio{kRadio, "server", 0x1C010C}));
    EXPECT_TRUE(Velmar::Kvm::SetHidEmulationService(bluetooth_, true));
    EXPECT_EQ(records(), "11111");
    EXPECT_TRUE(Velmar::Kvm::SetHidEmulationService(bluetooth_, false));
    EXPECT_EQ(records(), "00000");
}

TEST_F(BluetoothRadioTest, TheRemovalStepSwitchesTheRecordsOffAndGivesThePrivilegeBack) {
    ASSERT_TRUE(bluetooth_.setRadio(platform::BluetoothRadio{kRadio, "server", 0x1C010C}));
    ASSERT_TRUE(Velmar::Kvm::SetHidEmulationService(bluetooth_, true));
    Velmar::Kvm::RemoveHidEmulationService(bluetooth_);
    EXPECT_EQ(records(), "00000");
    EXPECT_FALSE(platform::os::loadDriverPrivilege());
}

TEST_F(BluetoothRadioTest, TheProfileDriverTakesTheDescriptorAndDropsIt) {
    asio::io_context io;
    EXPECT_FALSE(Velmar::Kvm::ConfigureHidProfileDriver(bluetooth_, io.get_executor(), true));
    platform::sim::DriverBackend drivers;
    radioIn();
    ASSERT_TRUE(bluetooth_.enableDiscovery(true));
    ASSERT_TRUE(Velmar::Kvm::ConfigureHidProfileDriver(bluetooth_, io.get_executor(), true));
    const auto configured = drivers.hidProfile(0).settings().configuration;
    ASSERT_TRUE(configured);
    EXPECT_EQ(configured->descriptor, core::HidReportDescriptor);
    // The flip of discoverability ends where it began.
    EXPECT_TRUE(bluetooth_.discoverable());
    ASSERT_TRUE(Velmar::Kvm::ConfigureHidProfileDriver(bluetooth_, io.get_executor(), false));
    EXPECT_FALSE(drivers.hidProfile(0).settings().configuration);
}

TEST_F(BluetoothRadioTest, DisconnectSaysWhichRadioItFound) {
    EXPECT_EQ(Velmar::Kvm::DisconnectBluetoothDevice(bluetooth_, kRadio, kPhone), -1);
    radioIn();
    ASSERT_TRUE(bluetooth_.pair(platform::BluetoothDeviceInfo{kPhone, "phone", 0x5A020C, true, {}}));
    EXPECT_EQ(Velmar::Kvm::DisconnectBluetoothDevice(bluetooth_, kPhone, kPhone), 0);
    EXPECT_TRUE(bluetooth_.deviceInfo(kPhone)->connected);
    EXPECT_EQ(Velmar::Kvm::DisconnectBluetoothDevice(bluetooth_, kRadio, kPhone), 1);
    EXPECT_FALSE(bluetooth_.deviceInfo(kPhone)->connected);
    EXPECT_EQ(Velmar::Kvm::DisconnectBluetoothDevice(bluetooth_, kRadio, kPhone), 1);
}

TEST_F(BluetoothRadioTest, APairedDevicesNameComesFromTheFirstPlaceThatKnowsIt) {
    const platform::Registry registry(root_.registryDir());
    const auto store = [&](const char* service, const core::Bytes& value) {
        auto key = registry.create(platform::Registry::Hive::localMachine,
                                   std::string("SYSTEM\\CurrentControlSet\\services\\") + service +
                                       "\\Parameters\\Devices\\112233445566");
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->setBinary("Name", value));
    };
    radioIn();
    EXPECT_EQ(Velmar::Kvm::LoadPairedDeviceName(registry, bluetooth_, kPhone), std::nullopt);
    // The stack's stored name outlives the pairing.
    store("BTHPORT", {'o', 'l', 'd', 0});
    EXPECT_EQ(Velmar::Kvm::LoadPairedDeviceName(registry, bluetooth_, kPhone), "old");
    ASSERT_TRUE(bluetooth_.pair(platform::BluetoothDeviceInfo{kPhone, "Mina's phone", 0x5A020C, false, {}}));
    EXPECT_EQ(Velmar::Kvm::LoadPairedDeviceName(registry, bluetooth_, kPhone), "Mina's phone");

    struct Case {
        const char* name;
        core::Bytes stored;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"up to the NUL", {'D', 'e', 's', 'k', 0, 'x'}, "Desk"},
        {"no NUL: all of it", {'D', 'e', 's', 'k'}, "Desk"},
        {"UTF-8", {0xC3, 0xA9, 't', 0xC3, 0xA9, 0}, "\xC3\xA9t\xC3\xA9"},
        {"not UTF-8", {'a', 0xFF, 'b', 0}, "a\xEF\xBF\xBD" "b"},
        {"empty", {0}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store("VelmarServ", c.stored);
        EXPECT_EQ(Velmar::Kvm::LoadPairedDeviceName(registry, bluetooth_, kPhone), c.expected);
    }
}

}  // namespace
}  // namespace bluetooth_radio_test
