#include "core/pipe_frame.hpp"
#include "platform/sim/driver_backend.hpp"
#include "platform/sim/simulated_bluetooth.hpp"
#include "universe/engine/hid/bluetooth_radio.hpp"

#include "tests/universe/engine/running_server_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace pairing_port_engine_test {
namespace {

using namespace core::PipeCommand;
using core::PipeEvent::PIPE_EVT_PAIRING_STATE;
using core::PipeEvent::PIPE_EVT_SLOT_CHANGED;

const core::RadioAddress kPhone{0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
constexpr std::uint32_t kServerClass = 0x1C010C;

// The server engine as the worker runs it, with its drivers simulated and a Bluetooth world where
// the configured radio is present and a phone is paired with it. Slots 1 and 3 are taken.
class ServerEnginePairingTest : public ::testing::Test {
protected:
    ServerEnginePairingTest() : bluetooth_(server_.root) {
        EXPECT_TRUE(bluetooth_.setRadio(platform::BluetoothRadio{tests::kServerRadio, "server", kServerClass}));
        EXPECT_TRUE(bluetooth_.pair(platform::BluetoothDeviceInfo{kPhone, "phone", 0x5A020C, true, {}}));
        server_.context.bluetooth = &bluetooth_;
        server_.context.find_local_radio = [this] { return Velmar::Kvm::FindLocalRadioAddress(bluetooth_); };
    }
    ~ServerEnginePairingTest() override { server_.stop(); }

    // Started, with the desktop program connected and a pairing step waiting for a host (0, 0).
    void startStep() {
        server_.start();
        desktop_ = server_.desktopProgram();
        ASSERT_TRUE(desktop_);
        desktop_->send(PIPE_CMD_PAIRING_START, 0);
        const auto waiting = tests::nextEvent(*desktop_, PIPE_EVT_PAIRING_STATE);
        ASSERT_TRUE(waiting);
        EXPECT_EQ(waiting->parameter, 0);
        EXPECT_EQ(waiting->payload, core::Bytes{0});
    }

    platform::sim::DriverBackend backend_;
    tests::RunningServerEngine server_;
    platform::sim::SimulatedBluetooth bluetooth_;
    std::optional<tests::PipeTestClient> desktop_;
};

TEST_F(ServerEnginePairingTest, APhoneThatPairsThroughThePipeTakesTheFirstFreeSlot) {
    auto& member = backend_.hidProfile(0);
    member.setHostModel(true);
    ASSERT_NO_FATAL_FAILURE(startStep());
    ASSERT_TRUE(member.hostConnects(core::driverAddress(kPhone)));

    auto slot = tests::nextEvent(*desktop_, PIPE_EVT_SLOT_CHANGED);
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->parameter, 0);
    EXPECT_EQ(slot->payload, core::Bytes{1});
    // The channels are held a while for the phone, then the step reports the host taken.
    auto taken = tests::nextEvent(*desktop_, PIPE_EVT_PAIRING_STATE);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->parameter, 1);
    EXPECT_EQ(taken->payload, core::Bytes{0});

    const auto record = server_.slotRecord(0);
    EXPECT_EQ(record[core::DeviceSlotRecord::kPresentOffset], 1);
    EXPECT_TRUE(std::equal(kPhone.begin(), kPhone.end(), record.begin() + core::DeviceSlotRecord::kAddressOffset));
    const auto file = tests::readWholeFile(server_.peerFile());
    core::Bytes data_record(56, 0);
    data_record[51] = 1;
    EXPECT_EQ(core::Bytes(file.begin() + 258, file.begin() + 258 + 56), data_record);

    EXPECT_EQ(member.controlWritten(), (std::vector<core::Bytes>{{0xA0, 0x01}, {0x00}, {0x00}}));
    // The state goes out first; the radio's class follows in the same close. The placed slots'
    // HID channels set the class of their own meanwhile.
    const std::vector<std::string> pairing_settings{"pairing 0x000540 0x7a25 0x7a27", "pairing 0x1c010c 0x0000 0x0000"};
    const auto pairing_log = [&] {
        std::vector<std::string> lines;
        for (auto& line : backend_.usb().log())
            if (line.starts_with("pairing ")) lines.push_back(std::move(line));
        return lines;
    };
    EXPECT_TRUE(tests::eventually([&] { return pairing_log() == pairing_settings; }));
}

TEST_F(ServerEnginePairingTest, TheDesktopProgramGoingAwayEndsARunningStep) {
    ASSERT_NO_FATAL_FAILURE(startStep());
    ASSERT_TRUE(backend_.hidProfile(0).settings().listening);
    desktop_.reset();
    EXPECT_TRUE(tests::eventually([&] { return !backend_.hidProfile(0).settings().listening; }));
    EXPECT_EQ(onContextA(server_, [&] { return server_.engine->pairingPort().result(); }), 255);
}

TEST_F(ServerEnginePairingTest, TheRadioGoingAwayEndsARunningStep) {
    ASSERT_NO_FATAL_FAILURE(startStep());
    ASSERT_TRUE(bluetooth_.setRadio(std::nullopt));
    const auto ended = tests::nextEvent(*desktop_, PIPE_EVT_PAIRING_STATE);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->parameter, 1);
    EXPECT_EQ(ended->payload, core::Bytes{2});
}

TEST_F(ServerEnginePairingTest, UnpairingASlotsDeviceClearsTheSlotAndItsPlace) {
    ASSERT_TRUE(server_.services.install("bthserv", {platform::Services::State::running,
                                                    platform::Services::StartType::automatic}));
    for (const int slot : {1, 3})
        ASSERT_TRUE(bluetooth_.pair(platform::BluetoothDeviceInfo{tests::slotDevice(slot), "pad", 0x5A020C, false, {}}));
    server_.start();
    auto desktop = server_.desktopProgram();
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(bluetooth_.removeDevice(tests::slotDevice(1)));
    const auto changed = tests::nextEvent(*desktop, PIPE_EVT_SLOT_CHANGED);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->parameter, 1);
    EXPECT_EQ(changed->payload, core::Bytes{0});
    EXPECT_EQ(server_.slotRecord(1)[core::DeviceSlotRecord::kPresentOffset], 0);
    EXPECT_EQ(server_.slotRecord(3)[core::DeviceSlotRecord::kPresentOffset], 1);
    const auto places = onContextA(server_, [&] { return server_.engine->config().position_slot; });
    EXPECT_EQ(places, (std::array<int, 4>{-1, -1, 3, -1}));
}

TEST_F(ServerEnginePairingTest, WhileTheRfcommRecordStandsTheUsbFilterFollowsTheSlots) {
    ASSERT_TRUE(server_.services.install("bthserv", {platform::Services::State::running,
                                                    platform::Services::StartType::automatic}));
    for (const int slot : {1, 3})
        ASSERT_TRUE(bluetooth_.pair(platform::BluetoothDeviceInfo{tests::slotDevice(slot), "pad", 0x5A020C, false, {}}));
    auto& member = backend_.hidProfile(0);
    member.setHostModel(true);
    ASSERT_NO_FATAL_FAILURE(startStep());
    ASSERT_TRUE(onContextA(server_, [&] { return server_.engine->rfcommService()->RegisterRfcommService(1); }));
    const auto table = [&] {
        const auto devices = backend_.usb().settings().devices.addresses;
        return std::vector<std::uint64_t>(devices.begin(), devices.end());
    };

    ASSERT_TRUE(bluetooth_.removeDevice(tests::slotDevice(1)));
    const std::vector<std::uint64_t> slot_3_only{core::driverAddress(tests::slotDevice(3)), 0, 0, 0, 0, 0};
    EXPECT_TRUE(tests::eventually([&] { return table() == slot_3_only; }));
    ASSERT_TRUE(member.hostConnects(core::driverAddress(kPhone)));
    const std::vector<std::uint64_t> phone_first{core::driverAddress(kPhone), core::driverAddress(tests::slotDevice(3)),
                                                 0, 0, 0, 0};
    EXPECT_TRUE(tests::eventually([&] { return table() == phone_first; }));
}

}  // namespace
}  // namespace pairing_port_engine_test
