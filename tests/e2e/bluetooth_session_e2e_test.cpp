#include "core/filter_driver_buffers.hpp"
#include "core/pipe_frame.hpp"
#include "core/session_frame.hpp"
#include "platform/rfcomm.hpp"
#include "tests/support/io_steps.hpp"
#include "tests/support/peer_seed.hpp"
#include "tests/support/universe_pc.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <fmt/format.h>

#include <fstream>
#include <iterator>

namespace {

using namespace std::chrono_literals;

// Generous for a loaded machine: each step of the program is waited for, never timed.
constexpr auto kSessionStepLimit = 30s;
// Device state bits of the desktop program's PIPE_EVT_DEVICE_STATE.
constexpr std::uint8_t kHidLinkedBit = 1, kSessionLinkedBit = 2;
constexpr const char* kRfcommServiceClass = "{42FAF9CF-61E5-44C1-A345-566A8CE2376D}";
constexpr std::streamoff kRegisteredOffset = 28;

// The real VelmarUniverse as a server PC with one Bluetooth device in a slot at the right place;
// velmar-sim puts the radio and the paired device into the Bluetooth world, and the test is the
// device's end of the RFCOMM link.
class BluetoothSessionE2E : public ::testing::Test {
protected:
    void SetUp() override {
        seed_.server_port = tests::freeLoopbackPort();
        seed_.client_port = tests::freeLoopbackPort();
        ASSERT_TRUE(tests::seedPeers(server_.root(), platform::Root(device_root_.path()), seed_));
        // The HID emulation's records are not registered: the server's listen registers them,
        // which brings up the HID profile driver that it configures before it listens.
        setRegisteredByte(0);
        ASSERT_TRUE(server_.start());
        // The device does not answer its HID link yet, so the link the server opens with its
        // listener does not come before the device's first connection: the radio, and with it
        // the listen, comes only then.
        ASSERT_TRUE(server_.setHidHostReachable(seed_.client_radio, false)) << server_.log();
        ASSERT_EQ(sim({"bt", "radio", core::addressHex(seed_.server_radio, true)}), 0) << output_;
        ASSERT_EQ(sim({"bt", "pair", core::addressHex(seed_.client_radio, true), "Laptop"}), 0) << output_;
    }
    void TearDown() override { server_.stop(); }

    // Byte 28 of Velmar.Cfg: the HID emulation's records are registered.
    std::filesystem::path mainConfig() const {
        return server_.root().programData().value() / "Dorvex" / "Velmar" / "Velmar.Cfg";
    }
    int registeredByte() const {
        std::ifstream in(mainConfig(), std::ios::binary);
        in.seekg(kRegisteredOffset);
        return in.get();
    }
    void setRegisteredByte(char value) {
        std::fstream file(mainConfig(), std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(kRegisteredOffset);
        file.put(value);
    }

    // Runs velmar-sim on the server's root; its exit code, with its output left in output_.
    int sim(const std::vector<std::string>& words) {
        std::vector<std::string> args{"--root", server_.root().dir().string()};
        args.insert(args.end(), words.begin(), words.end());
        const auto log = scratch_.path() / ("sim" + std::to_string(++sim_runs_));
        tests::ChildProcess child(tests::builtProgram("velmar-sim"), args, {}, log);
        const auto code = child.waitFor(kSessionStepLimit);
        std::ifstream in(log);
        output_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return code.value_or(-1);
    }

    // The device connects to the first channel; the socket once the server listens there.
    std::optional<platform::RfcommSocket> connectDevice() {
        std::optional<platform::RfcommSocket> socket;
        tests::eventually(
            [&] {
                auto made = platform::connectRfcomm(io_.get_executor(), server_.root(), seed_.client_radio,
                                                    {seed_.server_radio, {}, 1});
                if (made) socket.emplace(std::move(*made));
                return socket.has_value();
            },
            kSessionStepLimit);
        return socket;
    }

    // What the server sent until n bytes came, its end closed or the step's limit passed.
    core::Bytes readFromServer(platform::RfcommSocket& socket, std::size_t n) {
        core::Bytes got(n);
        std::optional<std::size_t> count;
        asio::async_read(socket, asio::buffer(got), [&](std::error_code, std::size_t read) { count = read; });
        if (!tests::runIoUntil(io_, [&] { return count.has_value(); }, kSessionStepLimit)) {
            socket.cancel();
            tests::runIoUntil(io_, [&] { return count.has_value(); });
        }
        got.resize(count.value_or(0));
        return got;
    }

    tests::UniversePc server_{"server"};
    tests::TempDir device_root_;
    tests::TempDir scratch_;
    tests::PeerSeed seed_;
    asio::io_context io_;
    std::string output_;
    int sim_runs_ = 0;
};

TEST_F(BluetoothSessionE2E, APairedDeviceGetsItsHidLinkThenItsSessionWithTheHello) {
    // Listening: the USB filter knows the slot's device, the HID profile driver is configured,
    // then the service record of the channel stands.
    ASSERT_TRUE(tests::eventually(
        [&] {
            return sim({"bt", "list"}) == 0 &&
                   output_.find("record " + core::addressHex(seed_.server_radio, true) + " channel=1 " +
                                kRfcommServiceClass) != std::string::npos;
        },
        kSessionStepLimit))
        << output_ << server_.log();
    const auto usb = server_.driver("DrqVelmarUsbFilter", "state");
    ASSERT_TRUE(usb);
    EXPECT_NE(usb->find(fmt::format("devices={:012X}", core::driverAddress(seed_.client_radio))), std::string::npos)
        << *usb;
    const auto profile = server_.driver("hidprofile0", "state");
    ASSERT_TRUE(profile);
    EXPECT_NE(profile->find("configured=1"), std::string::npos) << *profile;
    EXPECT_TRUE(tests::eventually([&] { return registeredByte() == 1; }, kSessionStepLimit));

    // Without its HID link the device is cut at once; once it answers, the server links its HID
    // channel, at the listener's request or at that of a refused connection.
    ASSERT_TRUE(server_.driver("hidprofile1", "host on"));
    auto first = connectDevice();
    ASSERT_TRUE(first);
    EXPECT_TRUE(readFromServer(*first, 1).empty());
    ASSERT_TRUE(server_.setHidHostReachable(seed_.client_radio, true));

    // Linked, the device gets the hello: the right place with return at the edge, nobody holds
    // the input yet, version 21. Until then each connection is refused and asks for the link.
    core::Bytes hello;
    std::optional<platform::RfcommSocket> session;
    ASSERT_TRUE(tests::eventually(
        [&] {
            session = connectDevice();
            if (session) hello = readFromServer(*session, 8);
            return hello.size() == 8;
        },
        kSessionStepLimit))
        << server_.log();
    EXPECT_TRUE(server_.waitForEvent(
        core::PipeEvent::PIPE_EVT_DEVICE_STATE,
        [&](const auto& frame) {
            return frame.parameter == seed_.slot && frame.payload.size() == 1 && (frame.payload[0] & kHidLinkedBit);
        },
        kSessionStepLimit));
    EXPECT_EQ(core::Bytes(hello.begin(), hello.begin() + 5), (core::Bytes{0xFE, 0xE4, 0x11, 0x03, 0x00}));
    EXPECT_EQ(hello[5] & 0x13, 0x11);
    EXPECT_EQ(hello[6], 0);
    EXPECT_EQ(hello[7], core::kSessionProtocolVersion);
    EXPECT_TRUE(server_.waitForEvent(
        core::PipeEvent::PIPE_EVT_DEVICE_STATE,
        [&](const auto& frame) {
            return frame.parameter == seed_.slot && frame.payload.size() == 1 && (frame.payload[0] & kSessionLinkedBit);
        },
        kSessionStepLimit));
}

}  // namespace
