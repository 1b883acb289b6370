#include "core/filter_driver_buffers.hpp"
#include "core/filter_driver_codes.hpp"
#include "platform/device.hpp"
#include "platform/event_handle.hpp"
#include "platform/sim/driver_backend.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

namespace {

constexpr std::uint64_t kHost = 0x0000AABBCCDDEEFF;

// The host at the far end of a profile driver instance, as a phone or tablet behaves.
TEST(HidProfileSimulatorHost, AsksTheProtocolAndAnswersCapsLockWithItsLeds) {
    asio::io_context io;
    platform::sim::DriverBackend backend;
    auto& member = backend.hidProfile(1);
    member.setHostModel(true);
    member.setHostLeds(0x01);
    auto device = *platform::Device::open(platform::sim::HidProfileSimulator::devicePath(1), io.get_executor());
    platform::EventHandle control(platform::Event::create(platform::Event::Reset::manual, false));
    platform::EventHandle interrupt(platform::Event::create(platform::Event::Reset::manual, false));
    ASSERT_TRUE(device->control(core::IOCTL_HIDPROFILE_SET_EVENTS,
                                core::serialize(core::HidProfileChannelPair{control.value(), interrupt.value()})));
    std::array<std::uint8_t, 8> address{};
    core::storeLe64(address.data(), kHost);
    ASSERT_TRUE(device->control(core::IOCTL_HIDPROFILE_CONNECT_CONTROL, address));
    ASSERT_TRUE(device->control(core::IOCTL_HIDPROFILE_CONNECT_INTERRUPT, address));

    std::array<std::uint8_t, 64> message{};
    auto got = device->ioctl(core::IOCTL_HIDPROFILE_READ_CONTROL, {}, message);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 1u);
    EXPECT_EQ(message[0], 0x60) << "GET_PROTOCOL once both channels are up";

    // Caps Lock down toggles the LED; holding it or releasing it does not.
    const std::vector<std::vector<std::uint8_t>> reports{
        {0xA1, 0x01, 0, 0, 0x39, 0, 0, 0, 0, 0},
        {0xA1, 0x01, 0, 0, 0x39, 0x04, 0, 0, 0, 0},
        {0xA1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0},
        {0xA1, 0x04, 0, 0x39, 0, 0, 0},
    };
    for (const auto& report : reports) ASSERT_TRUE(device->write(report));
    got = device->read(message);
    ASSERT_TRUE(got);
    EXPECT_EQ((std::vector<std::uint8_t>(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(*got))),
              (std::vector<std::uint8_t>{0xA2, 0x01, 0x03}));

    const auto log = member.log();
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(log[0], "device set events");
    EXPECT_EQ(log[1], "device connect control AABBCCDDEEFF");
    EXPECT_EQ(log[2], "device connect interrupt AABBCCDDEEFF");
    EXPECT_EQ(log[3], "host control 60");
    EXPECT_EQ(log[4], "device report A1010000390000000000");
    EXPECT_EQ(log[5], "host interrupt A20103");
    EXPECT_EQ(log.back(), "device report A1040039000000");
}

}  // namespace
