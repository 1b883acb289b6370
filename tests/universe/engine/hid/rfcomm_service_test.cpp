#include "universe/engine/hid/rfcomm_service.hpp"

#include "core/filter_driver_buffers.hpp"
#include "universe/engine/hid/bluetooth_radio.hpp"
#include "platform/sim/driver_backend.hpp"
#include "platform/sim/simulated_bluetooth.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <memory>
#include <string>
#include <vector>

// Its own namespace: the test program is built as one unit with its neighbours.
namespace rfcomm_service_test {
namespace {

using Velmar::Kvm::RfcommService;

const core::RadioAddress kRadio{0x5F, 0x4E, 0x3D, 0x2C, 0x1B, 0x0A};

core::RadioAddress deviceOf(int slot) { return {static_cast<std::uint8_t>(0xA0 + slot), 1, 2, 3, 4, 5}; }

class RfcommServiceTest : public ::testing::Test {
protected:
    RfcommServiceTest()
        : root_(temp_.path()),
          bluetooth_(root_),
          service_(config_, RfcommService::Options{&bluetooth_, io_.get_executor(), [this] { return computer_; }}) {
        config_.general.radio = kRadio;
        EXPECT_TRUE(bluetooth_.setRadio(platform::BluetoothRadio{kRadio, "server", 0x1C010C}));
    }

    // A slot's device, paired and connected to the radio.
    void occupy(int slot, bool present = true) {
        auto& state = config_.slots[static_cast<std::size_t>(slot)];
        state.present = present;
        state.address = deviceOf(slot);
        ASSERT_TRUE(bluetooth_.pair(platform::BluetoothDeviceInfo{deviceOf(slot), "phone", 0x5A020C, true, {}}));
    }
    std::vector<std::uint64_t> table() {
        const auto devices = drivers_.usb().settings().devices.addresses;
        return {devices.begin(), devices.end()};
    }
    void runPosted() {
        io_.restart();
        io_.poll();
    }

    tests::TempDir temp_;
    platform::Root root_;
    asio::io_context io_;
    platform::sim::DriverBackend drivers_;
    platform::sim::SimulatedBluetooth bluetooth_;
    Velmar::Host::ServerConfig config_;
    std::string computer_ = "DESKTOP-WORKROOM7";
    RfcommService service_;
};

TEST_F(RfcommServiceTest, TheRecordNamesTheComputerAndTheChannel) {
    ASSERT_TRUE(service_.RegisterRfcommService(7));
    const platform::RfcommServiceRecord expected{"{42FAF9CF-61E5-44C1-A345-566A8CE2376D}",
                                                 "DESKTOP-WORKROO Velmar RFCOMM Server", "Velmar RFCOMM service",
                                                 kRadio, 7};
    EXPECT_EQ(bluetooth_.serviceRecords(), std::vector<platform::RfcommServiceRecord>{expected});
    EXPECT_EQ(service_.serviceRecord(), expected);
}

TEST_F(RfcommServiceTest, NoComputerNameRegistersNothing) {
    computer_.clear();
    EXPECT_FALSE(service_.RegisterRfcommService(1));
    EXPECT_TRUE(bluetooth_.serviceRecords().empty());
    EXPECT_FALSE(service_.serviceRecord());
}

TEST_F(RfcommServiceTest, UnregisteringClearsTheDriversWithOrWithoutARecord) {
    occupy(0);
    for (const bool registered : {true, false}) {
        SCOPED_TRACE(registered ? "with a record" : "without one");
        if (registered) { ASSERT_TRUE(service_.RegisterRfcommService(1)); }
        ASSERT_TRUE(Velmar::Kvm::ConfigureHidProfileDriver(bluetooth_, io_.get_executor(), true));
        ASSERT_TRUE(service_.ConfigureUsbFilterDevices(true, false));
        service_.UnregisterRfcommService();
        EXPECT_TRUE(bluetooth_.serviceRecords().empty());
        EXPECT_FALSE(service_.serviceRecord());
        EXPECT_FALSE(drivers_.hidProfile(0).settings().configuration);
        EXPECT_EQ(table(), std::vector<std::uint64_t>(6, 0));
    }
}

TEST_F(RfcommServiceTest, TheDeviceTableHoldsThePresentSlotsInOrder) {
    occupy(4);
    occupy(1);
    occupy(3, false);  // an address left in a slot that is not present
    config_.slots[2].present = true;  // present without an address
    ASSERT_TRUE(service_.ConfigureUsbFilterDevices(true, true));
    EXPECT_EQ(table(), (std::vector<std::uint64_t>{core::driverAddress(deviceOf(1)), core::driverAddress(deviceOf(4)),
                                                   0, 0, 0, 0}));
    // Those two reconnect afresh; the device of the slot that is not present keeps its link.
    EXPECT_FALSE(bluetooth_.deviceInfo(deviceOf(1))->connected);
    EXPECT_FALSE(bluetooth_.deviceInfo(deviceOf(4))->connected);
    EXPECT_TRUE(bluetooth_.deviceInfo(deviceOf(3))->connected);

    ASSERT_TRUE(bluetooth_.setConnected(deviceOf(1), true));
    ASSERT_TRUE(service_.ConfigureUsbFilterDevices(false, true));
    EXPECT_EQ(table(), std::vector<std::uint64_t>(6, 0));
    EXPECT_TRUE(bluetooth_.deviceInfo(deviceOf(1))->connected);
}

TEST_F(RfcommServiceTest, ARefreshReachesTheUsbFilterOnlyWhileTheRecordStands) {
    occupy(2);
    service_.PostDeviceTableRefresh();
    runPosted();
    EXPECT_EQ(table(), std::vector<std::uint64_t>(6, 0));
    ASSERT_TRUE(service_.RegisterRfcommService(1));
    service_.PostDeviceTableRefresh();
    runPosted();
    EXPECT_EQ(table()[0], core::driverAddress(deviceOf(2)));
    // A refresh is no disconnect.
    EXPECT_TRUE(bluetooth_.deviceInfo(deviceOf(2))->connected);
}

}  // namespace
}  // namespace rfcomm_service_test
