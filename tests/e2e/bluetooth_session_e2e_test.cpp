#include "core/filter_driver_buffers.hpp"
#include "core/peer_address_record.hpp"
#include "core/peer_host_name.hpp"
#include "core/pipe_frame.hpp"
#include "core/session_frame.hpp"
#include "platform/drive_mounter.hpp"
#include "platform/net_info.hpp"
#include "platform/rfcomm.hpp"
#include "platform/sessions.hpp"
#include "tests/support/hex.hpp"
#include "tests/support/io_steps.hpp"
#include "tests/support/peer_seed.hpp"
#include "tests/support/rfcomm_tap.hpp"
#include "tests/support/universe_pc.hpp"
#include "tests/support/veth_pair.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/address_v6.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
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

    // Once the device's HID link is up: a connection that the server greeted, with its 8-byte hello.
    std::optional<platform::RfcommSocket> openSession(core::Bytes& hello) {
        std::optional<platform::RfcommSocket> session;
        tests::eventually(
            [&] {
                session = connectDevice();
                if (session) hello = readFromServer(*session, 8);
                return hello.size() == 8;
            },
            kSessionStepLimit);
        if (hello.size() != 8) session.reset();
        return session;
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
    auto session = openSession(hello);
    ASSERT_TRUE(session) << server_.log();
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

// ---- A smart device's session: its certificate bundle, the receiver's address, the server's
// address list and the mount of the device's share ----

// The server PC in a network namespace whose end of a veth pair is its Wi-Fi adapter, with a
// link-local address usable at once; the test is a smart device in the server's slot, with the
// HID link up and its session greeted.
class SmartDeviceSessionE2E : public BluetoothSessionE2E {
protected:
    void SetUp() override {
        if (const auto reason = tests::VethPair::unavailableReason(); !reason.empty()) GTEST_SKIP() << reason;
        auto pair = tests::VethPair::create();
        ASSERT_TRUE(pair) << pair.error().message();
        veth_ = std::move(*pair);
        const auto& wifi = veth_->server();
        ASSERT_TRUE(tests::VethPair::ip({"-n", wifi.ns, "-6", "addr", "flush", "dev", wifi.device}));
        ASSERT_TRUE(tests::VethPair::ip({"-n", wifi.ns, "addr", "add", "fe80::1/64", "dev", wifi.device, "nodad"}));
        server_.setNetworkNamespace(wifi.ns);
        server_.addEnvironment("VELMAR_WIFI_INTERFACES=" + wifi.device);
        BluetoothSessionE2E::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(server_.setHidHostReachable(seed_.client_radio, true));
        core::Bytes greeting;
        session_ = openSession(greeting);
        ASSERT_TRUE(session_) << server_.log();
    }
    void TearDown() override {
        session_.reset();
        if (share_) share_->signal(SIGTERM);
        share_.reset();
        BluetoothSessionE2E::TearDown();
        if (HasFailure()) std::fprintf(stderr, "server:\n%s\n", server_.log().c_str());
    }

    void send(const core::Bytes& bytes) {
        std::error_code ec;
        asio::write(*session_, asio::buffer(bytes), ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    void sendFrame(std::uint8_t type, core::ByteView payload = {}) {
        ASSERT_NO_FATAL_FAILURE(send(*core::encodeSessionFrame(core::SessionDirection::ToServer, type, payload)));
    }
    void hello() {
        core::ClientHello hello;
        hello.kind = core::ClientHello::kSmartDevice;
        hello.width = 1080;
        hello.height = 2400;
        ASSERT_NO_FATAL_FAILURE(send(core::encodeClientHello(hello)));
    }
    void announce(const core::PeerAddressRecord& record) {
        std::array<std::uint8_t, core::PeerAddressRecord::kSize> payload{};
        core::writePeerAddressRecord(record, payload);
        ASSERT_NO_FATAL_FAILURE(sendFrame(core::BT_MSG_ADDRESS_TO_SERVER, payload));
    }

    // The next frame from the server that starts so, read on from the last one taken; empty when
    // none comes within the step's limit.
    core::Bytes nextFrame(const core::Bytes& head) {
        const auto found = [&]() -> std::optional<core::Bytes> {
            for (; taken_ < received_.size(); ++taken_) {
                const auto& frame = received_[taken_];
                if (frame.size() >= head.size() && std::equal(head.begin(), head.end(), frame.begin()))
                    return received_[taken_++];
            }
            return std::nullopt;
        };
        const auto deadline = std::chrono::steady_clock::now() + kSessionStepLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto frame = found()) return *frame;
            std::array<std::uint8_t, 4096> buffer{};
            std::optional<std::size_t> count;
            session_->async_read_some(asio::buffer(buffer), [&](std::error_code ec, std::size_t n) { count = ec ? 0 : n; });
            if (!tests::runIoUntil(io_, [&] { return count.has_value(); }, kSessionStepLimit)) {
                session_->cancel();
                tests::runIoUntil(io_, [&] { return count.has_value(); });
            }
            if (count.value_or(0) == 0) break;
            receiver_.feed(core::ByteView(buffer.data(), *count), [&](const core::SessionFrame& frame) {
                received_.push_back(tests::sessionFrameBytes(core::SessionDirection::ToClient, frame));
                return false;
            });
        }
        return found().value_or(core::Bytes{});
    }
    std::size_t framesSoFar(const core::Bytes& head) const {
        return static_cast<std::size_t>(std::count_if(received_.begin(), received_.end(), [&](const core::Bytes& frame) {
            return frame.size() >= head.size() && std::equal(head.begin(), head.end(), frame.begin());
        }));
    }

    // The remote names of the server's connected drive letters.
    std::vector<std::string> mountedShares() const {
        const auto root = server_.root();
        platform::DriveMounter drives({platform::DriveMounter::tableFile(root.drivesDir()), root.hostsFile(), {}});
        std::vector<std::string> remotes;
        for (char letter = 'D'; letter <= 'Z'; ++letter)
            if (auto remote = drives.remoteOf(letter)) remotes.push_back(*remote);
        return remotes;
    }
    // The device's WebDAV share, on the server's loopback, with the certificate and key the server
    // gave the device; its port.
    std::uint16_t startShare(const core::Bytes& bundle) {
        const auto dir = scratch_.path();
        std::filesystem::create_directories(dir / "share");
        std::ofstream(dir / "share" / "t.txt") << "0123456789";
        std::ofstream(dir / "device.pem", std::ios::binary)
            .write(reinterpret_cast<const char*>(bundle.data()), static_cast<std::streamsize>(bundle.size()));
        const auto port_file = dir / "port";
        share_ = std::make_unique<tests::ChildProcess>(
            tests::VethPair::ipProgram(),
            std::vector<std::string>{"netns", "exec", veth_->server().ns,
                                     std::filesystem::absolute(tests::builtProgram("velmar-https-test-server")).string(),
                                     "--root", (dir / "share").string(), "--cert", (dir / "device.pem").string(),
                                     "--port-file", port_file.string(), "--client-mode", "--webdav", "--admit-v4",
                                     "127.0.0.1"},
            std::vector<std::string>{}, dir / "share.log");
        std::uint16_t port = 0;
        tests::eventually([&] { return (std::ifstream(port_file) >> port) && port != 0; }, kSessionStepLimit);
        return port;
    }
    std::string shareLog() const {
        std::ifstream in(scratch_.path() / "share.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The console user and a hosts file, which the mount of a peer's share needs.
    void announceUser() {
        std::filesystem::create_directories(server_.root().hostsFile().parent_path());
        std::ofstream(server_.root().hostsFile(), std::ios::binary) << "127.0.0.1 localhost\r\n";
        core::Bytes session(4);
        core::storeLe32(session.data(), platform::sessions::consoleSession());
        server_.send(core::PipeCommand::PIPE_CMD_SESSION_ID, 0, session);
    }

    std::unique_ptr<tests::VethPair> veth_;  // outlives the program run in its namespace
    std::optional<platform::RfcommSocket> session_;
    core::SessionFrameReceiver receiver_{core::SessionDirection::ToClient};
    std::vector<core::Bytes> received_;
    std::size_t taken_ = 0;
    std::unique_ptr<tests::ChildProcess> share_;
};

const core::Bytes kReceiverAddressHead{0xFE, 0xE4, core::BT_MSG_RECEIVER_ADDRESS, 0x17, 0x00};
const core::Bytes kBundleHead{0xFE, 0xE4, core::BT_MSG_CERTIFICATE_STATE};

TEST_F(SmartDeviceSessionE2E, EachHelloGetsTheReceiversAddressAndOnlyTheFirstTheBundle) {
    ASSERT_NO_FATAL_FAILURE(hello());
    const auto stopped = nextFrame(kReceiverAddressHead);
    ASSERT_EQ(stopped.size(), kReceiverAddressHead.size() + core::PeerAddressRecord::kSize);
    EXPECT_EQ(core::Bytes(stopped.begin() + 5, stopped.end()), core::Bytes(23, 0)) << "no receiver runs";
    taken_ = 0;
    EXPECT_FALSE(nextFrame(kBundleHead).empty()) << server_.log();
    taken_ = received_.size();

    // The desktop program's receiver starts on the Wi-Fi adapter: the device learns where.
    constexpr std::uint16_t kReceiverPort = 7000;
    core::Bytes state(10);
    core::storeLe16(state.data(), kReceiverPort);
    // The adapter table names a Wi-Fi adapter by a LUID of that type.
    const auto index = static_cast<std::uint32_t>((veth_->server().luid >> 24) & 0xFFFFFF);
    core::storeLe64(state.data() + 2, platform::makeLuid(platform::IfType::ieee80211, index));
    server_.send(core::PipeCommand::PIPE_CMD_RECEIVER_STATE, 1, state);
    const auto running = nextFrame(kReceiverAddressHead);
    ASSERT_EQ(running.size(), kReceiverAddressHead.size() + core::PeerAddressRecord::kSize);
    const auto receiver = *core::readPeerAddressRecord(core::ByteView(running).subspan(5));
    EXPECT_EQ(receiver.ipv4, veth_->server().ipv4);
    EXPECT_EQ(receiver.ipv6, asio::ip::make_address_v6("fe80::1").to_bytes());
    EXPECT_EQ(receiver.port, kReceiverPort);
    EXPECT_EQ(receiver.changes, 0);

    // A hello again: the address again, no second bundle.
    ASSERT_NO_FATAL_FAILURE(hello());
    EXPECT_EQ(nextFrame(kReceiverAddressHead), running);
    EXPECT_EQ(framesSoFar(kBundleHead), 1u);
}

TEST_F(SmartDeviceSessionE2E, ItsAnnouncedShareIsMountedUntilPortZeroOrItsStopMessage) {
    ASSERT_NO_FATAL_FAILURE(announceUser());
    ASSERT_NO_FATAL_FAILURE(hello());
    const auto bundle = nextFrame(kBundleHead);
    const auto bundle_data = core::certificateFrameData(core::BT_MSG_CERTIFICATE_STATE, core::ByteView(bundle).subspan(5));
    ASSERT_TRUE(bundle_data) << server_.log();
    const std::uint16_t port = startShare(core::Bytes(bundle_data->begin(), bundle_data->end()));
    ASSERT_NE(port, 0) << shareLog();
    const std::string remote = "\\\\" + core::FormatPeerHostName(seed_.client_radio, 0) + "@SSL@" + std::to_string(port) +
                               "\\DavWWWRoot";

    core::PeerAddressRecord share;
    share.ipv4 = {127, 0, 0, 1};
    share.port = port;
    core::PeerAddressRecord no_port = share;
    no_port.port = 0;
    // Each way of ending the mount, from a mounted share.
    const std::vector<std::pair<std::string, std::function<void()>>> stops{
        {"port 0", [&] { announce(no_port); }},
        {"the stop message", [&] { sendFrame(core::BT_MSG_SHARE_STOPPED); }},
    };
    for (const auto& [name, stop] : stops) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(announce(share));
        // The server's addresses as a list: its Wi-Fi adapter's IPv4 and link-local IPv6 address.
        const auto list = nextFrame({0xFE, 0xE4, core::BT_MSG_ADDRESS_TO_CLIENT});
        ASSERT_GE(list.size(), 7u);
        const std::size_t length = core::loadLe16(list.data() + 3);
        EXPECT_LE(length, 46u);
        EXPECT_EQ(list.size(), 5 + length);
        EXPECT_EQ(length, 2u + 4u * list[5] + 16u * list[6]);
        core::Bytes addresses = tests::hex("01 01");
        addresses.insert(addresses.end(), veth_->server().ipv4.begin(), veth_->server().ipv4.end());
        const auto link_local = asio::ip::make_address_v6("fe80::1").to_bytes();
        addresses.insert(addresses.end(), link_local.begin(), link_local.end());
        EXPECT_EQ(core::Bytes(list.begin() + 5, list.end()), addresses);
        EXPECT_TRUE(tests::eventually([&] { return mountedShares() == std::vector{remote}; }, kSessionStepLimit))
            << shareLog();
        ASSERT_NO_FATAL_FAILURE(stop());
        EXPECT_TRUE(tests::eventually([&] { return mountedShares().empty(); }, kSessionStepLimit));
    }
}

}  // namespace
