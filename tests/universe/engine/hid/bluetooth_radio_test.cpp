#include "universe/engine/hid/bluetooth_radio.hpp"

#include "core/filter_driver_codes.hpp"
#include "platform/os.hpp"
#include "platform/sim/simulated_bluetooth.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

// Its own namespace: the test program is built as one unit with its neighbours.
namespace bluetooth_radio_test {
namespace {

const core::RadioAddress kRadio{0x5F, 0x4E, 0x3D, 0x2C, 0x1B, 0x0A};

class BluetoothRadioTest : public ::testing::Test {
protected:
    BluetoothRadioTest() : root_(temp_.path()), bluetooth_(root_) {}

    std::string records() const {
        std::string states;
        for (std::uint32_t instance = 0; instance < 5; ++instance)
            states += bluetooth_.localServiceEnabled(std::string(core::kHidEmulationServiceClass), instance) ? '1' : '0';
        return states;
    }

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

}  // namespace
}  // namespace bluetooth_radio_test
