#include "core/filter_driver_buffers.hpp"
#include "core/filter_driver_codes.hpp"
#include "platform/device.hpp"
#include "platform/event_handle.hpp"
#include "platform/sim/driver_backend.hpp"
#include "platform/sim/simulated_bluetooth.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <asio/io_context.hpp>

namespace {

constexpr std::uint64_t kProfileHost = 0x0000112233445566;

std::array<std::uint8_t, 8> addressBytes(std::uint64_t address) {
    std::array<std::uint8_t, 8> out{};
    core::storeLe64(out.data(), address);
    return out;
}

// The drivers of an engine process, installed by the backend and found through their paths.
class HidProfileSimulatorTest : public ::testing::Test {
protected:
    HidProfileSimulatorTest()
        : control_(platform::Event::create(platform::Event::Reset::manual, false)),
          interrupt_(platform::Event::create(platform::Event::Reset::manual, false)) {}

    std::shared_ptr<platform::Device> openMember(int member) {
        const auto paths = platform::DriverRegistry::instance().interfaces(std::string(core::kHidProfileInterfaceClass));
        EXPECT_EQ(paths.size(), 5u);
        auto device = platform::Device::open(paths.at(static_cast<std::size_t>(member)), io_.get_executor());
        EXPECT_TRUE(device);
        auto opened = *device;
        const auto events = core::serialize(core::HidProfileChannelPair{control_.value(), interrupt_.value()});
        EXPECT_TRUE(opened->control(core::IOCTL_HIDPROFILE_SET_EVENTS, events));
        return opened;
    }

    asio::io_context io_;
    platform::sim::DriverBackend backend_;
    platform::EventHandle control_;
    platform::EventHandle interrupt_;
};

TEST_F(HidProfileSimulatorTest, OutgoingConnectSignalsEachChannelAndCarriesMessages) {
    auto device = openMember(2);
    const auto host = addressBytes(kProfileHost);
    EXPECT_EQ(device->control(core::IOCTL_HIDPROFILE_CONNECT_INTERRUPT, host).error().code, std::errc::not_connected)
        << "the interrupt channel follows the control channel";
    ASSERT_TRUE(device->control(core::IOCTL_HIDPROFILE_CONNECT_CONTROL, host));
    EXPECT_TRUE(control_.event()->isSet());
    EXPECT_FALSE(interrupt_.event()->isSet());
    ASSERT_TRUE(device->control(core::IOCTL_HIDPROFILE_CONNECT_INTERRUPT, host));
    EXPECT_TRUE(interrupt_.event()->isSet());

    std::array<std::uint8_t, 16> hosts{};
    ASSERT_TRUE(device->ioctl(core::IOCTL_HIDPROFILE_GET_HOSTS, {}, hosts));
    EXPECT_EQ(*core::parseHidProfileChannelPair(hosts), (core::HidProfileChannelPair{kProfileHost, kProfileHost}));

    // The host's LED report waits for a read; a report goes out on the interrupt channel.
    std::array<std::uint8_t, 64> in{};
    std::size_t got = 0;
    device->asyncRead(in, [&](std::error_code ec, std::size_t n) { got = ec ? 0 : n; });
    backend_.hidProfile(2).hostSendsInterrupt(std::vector<std::uint8_t>{0xA2, 0x01, 0x02});
    io_.run();
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(in[2], 0x02);
    const std::vector<std::uint8_t> report{0xA1, 0x04, 0x01, 0x05, 0xFB, 0x00, 0x00};
    ASSERT_TRUE(device->write(report));
    EXPECT_EQ(backend_.hidProfile(2).reportsWritten(), std::vector<core::Bytes>{report});
}

TEST_F(HidProfileSimulatorTest, DroppingTheDeviceFailsPendingReads) {
    auto device = openMember(1);
    ASSERT_TRUE(device->control(core::IOCTL_HIDPROFILE_CONNECT_CONTROL, addressBytes(kProfileHost)));
    std::array<std::uint8_t, 64> buffer{};
    std::error_code read_error;
    device->asyncIoctl(core::IOCTL_HIDPROFILE_READ_CONTROL, {}, buffer, [&](std::error_code ec, std::size_t) { read_error = ec; });
    ASSERT_TRUE(device->control(core::IOCTL_BTH_DISCONNECT_DEVICE, addressBytes(kProfileHost)));
    io_.run();
    EXPECT_EQ(read_error, std::errc::not_connected);
    EXPECT_EQ(device->control(core::IOCTL_HIDPROFILE_WRITE_CONTROL, std::vector<std::uint8_t>{0x00}).error().code,
              std::errc::not_connected);
}

TEST_F(HidProfileSimulatorTest, HostsConnectOnlyWhileListeningAndUnreachableHostsFail) {
    auto pairing = openMember(0);
    EXPECT_FALSE(backend_.hidProfile(0).hostConnects(kProfileHost));
    ASSERT_TRUE(pairing->control(core::IOCTL_HIDPROFILE_LISTEN));
    EXPECT_TRUE(backend_.hidProfile(0).hostConnects(kProfileHost));
    EXPECT_TRUE(control_.event()->isSet());
    EXPECT_TRUE(interrupt_.event()->isSet());

    auto channel = openMember(3);
    backend_.hidProfile(3).setReachable(0x0000AABBCCDDEEFF, false);
    auto refused = channel->control(core::IOCTL_HIDPROFILE_CONNECT_CONTROL, addressBytes(0x0000AABBCCDDEEFF));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, std::errc::host_unreachable);
}

TEST_F(HidProfileSimulatorTest, OnlyMemberZeroTakesTheConfiguration) {
    auto pairing = openMember(0);
    core::HidProfileConfigBlock block;
    block.descriptor[0] = 0x05;
    ASSERT_TRUE(pairing->control(core::IOCTL_HIDPROFILE_CONFIGURE, core::serialize(block)));
    EXPECT_EQ(backend_.hidProfile(0).settings().configuration, block);
    auto broken = core::serialize(block);
    broken[0] = 0xFF;
    EXPECT_FALSE(pairing->control(core::IOCTL_HIDPROFILE_CONFIGURE, broken));
    ASSERT_TRUE(pairing->control(core::IOCTL_HIDPROFILE_UNCONFIGURE));
    EXPECT_FALSE(backend_.hidProfile(0).settings().configuration);

    auto channel = openMember(1);
    EXPECT_EQ(channel->control(core::IOCTL_HIDPROFILE_CONFIGURE, core::serialize(block)).error().code,
              std::errc::function_not_supported);
}

TEST(HidProfileMembers, ArePresentWhileTheRadioAndTheirServiceRecordsAre) {
    tests::TempDir temp;
    const platform::Root root(temp.path());
    platform::sim::DriverBackend backend(root);
    platform::sim::SimulatedBluetooth bluetooth(root);
    const std::string hid_class(core::kHidProfileInterfaceClass);
    const std::string emulation(core::kHidEmulationServiceClass);
    auto members = [&] { return platform::DriverRegistry::instance().interfaces(hid_class); };
    asio::io_context io;

    EXPECT_TRUE(members().empty());
    ASSERT_TRUE(bluetooth.setRadio(platform::BluetoothRadio{{1, 2, 3, 4, 5, 6}, "DESK", 0x1C010C}));
    ASSERT_TRUE(bluetooth.setLocalService(emulation, 0, true));
    ASSERT_TRUE(bluetooth.setLocalService(emulation, 2, true));
    EXPECT_EQ(members(), (std::vector{platform::sim::HidProfileSimulator::devicePath(0), platform::sim::HidProfileSimulator::devicePath(2)}));
    EXPECT_TRUE(platform::Device::open(platform::sim::HidProfileSimulator::devicePath(2), io.get_executor()));
    EXPECT_EQ(platform::Device::open(platform::sim::HidProfileSimulator::devicePath(1), io.get_executor()).error().code,
              std::errc::no_such_file_or_directory);

    ASSERT_TRUE(bluetooth.setRadio(std::nullopt));
    EXPECT_TRUE(members().empty()) << "the instances go with the radio";
}

TEST(UsbFilterSimulator, KeepsWhatItIsTold) {
    asio::io_context io;
    platform::sim::DriverBackend backend;
    auto device = *platform::Device::open(std::string(core::kUsbFilterDevicePath), io.get_executor());
    ASSERT_TRUE(device->control(core::IOCTL_USBFILTER_SET_PAIRING,
                                core::serialize(core::UsbFilterClassSetting{0x540, 0x7A25, 0x7A27})));
    ASSERT_TRUE(device->control(core::IOCTL_USBFILTER_SET_CLASS, core::serialize(core::UsbFilterClassSetting{0x10010C, 0, 0})));
    ASSERT_TRUE(device->control(core::IOCTL_USBFILTER_BIND_CHANNEL, core::serialize(core::UsbFilterChannelBinding{2, kProfileHost})));
    std::array<std::uint8_t, 4> channel{};
    core::storeLe32(channel.data(), 2);
    ASSERT_TRUE(device->control(core::IOCTL_USBFILTER_CHANNEL_ACTIVE, channel));
    ASSERT_TRUE(device->control(core::IOCTL_USBFILTER_PING));
    core::storeLe32(channel.data(), 4);
    EXPECT_EQ(device->control(core::IOCTL_USBFILTER_CHANNEL_IDLE, channel).error().code, std::errc::invalid_argument);

    const auto settings = backend.usb().settings();
    EXPECT_EQ(settings.pairing, (core::UsbFilterClassSetting{0x540, 0x7A25, 0x7A27}));
    EXPECT_EQ(settings.class_of_device, 0x10010Cu);
    EXPECT_EQ(settings.bindings[2], kProfileHost);
    EXPECT_EQ(settings.flows[2], platform::sim::UsbFilterSimulator::ChannelFlow::active);
    EXPECT_EQ(settings.pings, 1);
}

}  // namespace
