// The real VelmarUniverse as a client PC whose current server is a paired server PC; the test is
// that server's end of the Bluetooth session, listening on the channel its service record names in
// the client's Bluetooth world.
#include "core/peer_address_record.hpp"
#include "core/peer_config_file.hpp"
#include "core/pipe_frame.hpp"
#include "core/session_frame.hpp"
#include "platform/rfcomm.hpp"
#include "platform/sim/simulated_bluetooth.hpp"
#include "tests/support/hex.hpp"
#include "tests/support/io_steps.hpp"
#include "tests/support/peer_seed.hpp"
#include "tests/support/rfcomm_tap.hpp"
#include "tests/support/universe_pc.hpp"
#include "universe/host/config_files.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/address_v6.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace bluetooth_client_e2e_test {
namespace {

using namespace std::chrono_literals;

// Generous for a loaded machine: each step of the program is waited for, never timed.
constexpr auto kStepLimit = 30s;
constexpr std::uint8_t kServerLinkSlot = 6, kSessionLinkedBit = 2;
constexpr std::uint32_t kSessionChannel = 3;
const std::string kSessionClass = "{42FAF9CF-61E5-44C1-A345-566A8CE2376D}";
const std::string kHidClass = "{00001124-0000-1000-8000-00805F9B34FB}";
// The hello of a client PC on the simulated desktop's one 1920x1080 monitor.
const core::Bytes kClientHelloHead = tests::hex("FE 4E 31 08 00 C0");
const core::Bytes kScreenSize = tests::hex("80 07 38 04");

// Runs velmar-sim on a PC's root, in the Bluetooth world of `air` when one is named; its exit code,
// with its output in `log`.
int runSim(const platform::Root& root, const std::vector<std::string>& words, const std::filesystem::path& log,
           const std::filesystem::path& air = {}) {
    std::vector<std::string> args{"--root", root.dir().string()};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<std::string> env;
    if (!air.empty()) env.push_back("VELMAR_BLUETOOTH_AIR=" + air.string());
    tests::ChildProcess child(tests::builtProgram("velmar-sim"), args, env, log);
    return child.waitFor(kStepLimit).value_or(-1);
}

class BluetoothClientE2E : public ::testing::Test {
protected:
    void SetUp() override {
        seed_.server_port = tests::freeLoopbackPort();
        seed_.client_port = tests::freeLoopbackPort();
        ASSERT_TRUE(tests::seedPeers(platform::Root(server_root_.path()), client_.root(), seed_));
        ASSERT_EQ(sim({"bt", "radio", core::addressHex(seed_.client_radio, true)}), 0) << output_;
        ASSERT_EQ(sim({"bt", "pair", core::addressHex(seed_.server_radio, true), "DESK", "--service", kSessionClass,
                       "--service", kHidClass}),
                  0)
            << output_;
        auto listener =
            platform::RfcommListener::listen(io_.get_executor(), client_.root(), seed_.server_radio, kSessionChannel, 4);
        ASSERT_TRUE(listener);
        listener_ = std::move(*listener);
        platform::sim::SimulatedBluetooth world(client_.root());
        ASSERT_TRUE(world.registerService({kSessionClass, "DESK Velmar RFCOMM Server", "Velmar RFCOMM service",
                                           seed_.server_radio, static_cast<std::uint8_t>(kSessionChannel)}));
        ASSERT_TRUE(client_.start()) << client_.log();
    }
    void TearDown() override {
        EXPECT_EQ(client_.stop(), 0) << "the run ends once the Bluetooth client has stopped";
        if (HasFailure()) std::fprintf(stderr, "client:\n%s\n", client_.log().c_str());
    }

    // velmar-sim on the client's root; its exit code, with its output left in output_.
    int sim(const std::vector<std::string>& words) {
        const auto log = scratch_.path() / ("sim" + std::to_string(++sim_runs_));
        const int code = runSim(client_.root(), words, log);
        std::ifstream in(log);
        output_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return code;
    }

    // The client's next connection, coming from its radio.
    std::optional<platform::RfcommSocket> accept() {
        std::optional<platform::RfcommSocket> accepted;
        bool done = false;
        listener_->asyncAccept([&](std::error_code ec, platform::RfcommSocket socket, platform::RfcommEndpoint peer) {
            done = true;
            if (!ec && peer.address == seed_.client_radio) accepted.emplace(std::move(socket));
        });
        if (!tests::runIoUntil(io_, [&] { return done; }, kStepLimit)) listener_->close();
        return accepted;
    }
    // What the client sent until n bytes came, its end closed or the limit passed.
    core::Bytes read(platform::RfcommSocket& socket, std::size_t n, std::chrono::milliseconds limit = kStepLimit) {
        core::Bytes got(n);
        std::optional<std::size_t> count;
        asio::async_read(socket, asio::buffer(got), [&](std::error_code, std::size_t read) { count = read; });
        if (!tests::runIoUntil(io_, [&] { return count.has_value(); }, limit)) {
            socket.cancel();
            tests::runIoUntil(io_, [&] { return count.has_value(); });
        }
        got.resize(count.value_or(0));
        return got;
    }
    void write(platform::RfcommSocket& socket, const core::Bytes& bytes) {
        std::error_code ec;
        asio::write(socket, asio::buffer(bytes), ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    // Accepts the client and greets it; the client's hello.
    std::pair<std::optional<platform::RfcommSocket>, core::Bytes> greet(std::uint8_t flags, std::uint8_t version) {
        auto socket = accept();
        if (!socket) return {};
        auto hello = core::encodeServerHello(flags, false);
        hello.back() = version;
        write(*socket, hello);
        auto answer = read(*socket, kClientHelloHead.size() + 7);
        return {std::move(socket), answer};
    }
    bool cursorAt(int x, int y) {
        return tests::eventually([&] { return client_.driver("desktop", "cursor") == fmt::format("{},{}\n", x, y); });
    }

    tests::TempDir server_root_;
    tests::TempDir scratch_;
    tests::PeerSeed seed_;
    tests::UniversePc client_{"client"};
    asio::io_context io_;
    std::unique_ptr<platform::RfcommListener> listener_;
    std::string output_;
    int sim_runs_ = 0;
};

TEST_F(BluetoothClientE2E, ConnectsByServiceClassAndReportsAnotherVersionOnceOverReconnects) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto [socket, hello] = greet(0x11, 20);
        ASSERT_TRUE(socket) << "no connection from the client";
        ASSERT_EQ(hello.size(), kClientHelloHead.size() + 7);
        EXPECT_EQ(core::Bytes(hello.begin(), hello.begin() + 6), kClientHelloHead);
        EXPECT_EQ(core::Bytes(hello.end() - 4, hello.end()), kScreenSize);
        socket->close();
    }
    int mismatches = 0;
    client_.waitForEvent(core::PipeEvent::PIPE_EVT_VERSION_MISMATCH, [&](const auto&) {
        ++mismatches;
        return false;
    }, 5s);
    EXPECT_EQ(mismatches, 1);
}

TEST_F(BluetoothClientE2E, TakesTheInputAtTheEntryPointGivesItBackAtItsEdgeAndSendsItsClipboardText) {
    // Right of the server (position 1), with the return at the edge and the clipboard allowed.
    auto [socket, hello] = greet(0x31, core::kSessionProtocolVersion);
    ASSERT_TRUE(socket);
    ASSERT_TRUE(client_.waitForDeviceState(kServerLinkSlot, kSessionLinkedBit));

    write(*socket, tests::hex("FE E4 12 03 00 31 00 40"));
    ASSERT_TRUE(client_.waitForEvent(core::PipeEvent::PIPE_EVT_TARGET_CHANGED,
                                     [](const auto& frame) { return frame.parameter == 1; }, kStepLimit));
    // Halfway down the left edge, one pixel in.
    ASSERT_TRUE(cursorAt(1, 539)) << client_.driver("desktop", "cursor").value_or("");

    // The cursor leaves the edge, then comes back to it: the input goes back to the server.
    ASSERT_TRUE(client_.driver("desktop", "cursor 600 300"));
    ASSERT_TRUE(tests::eventually([&] { return client_.driver("desktop", "cursor") == std::string("600,300\n"); }));
    ASSERT_TRUE(client_.driver("desktop", "cursor 0 300"));
    const auto back = read(*socket, 7);
    ASSERT_EQ(back.size(), 7u);
    EXPECT_EQ(core::Bytes(back.begin(), back.begin() + 5), tests::hex("FE 4E 32 02 00"));

    // The client's own clipboard text goes to the server when the input leaves it; until the
    // client has captured it a focus-out carries nothing.
    ASSERT_EQ(sim({"clipboard", "set", "--text", "hello"}), 0) << output_;
    core::Bytes sent;
    ASSERT_TRUE(tests::eventually(
        [&, &socket = socket] {
            write(*socket, tests::hex("FE E4 16 01 00 00"));
            sent = read(*socket, 10, 2s);
            return !sent.empty();
        },
        kStepLimit));
    EXPECT_EQ(sent, tests::hex("FE 4E 73 05 00 68 65 6C 6C 6F"));
}

// A server PC and its client PC on two roots sharing one Bluetooth world, paired both ways: the
// server has the client in a slot, the client lists the server among its known servers.
class TwoPcsOverBluetoothE2E : public ::testing::Test {
protected:
    void SetUp() override {
        seed_.server_port = tests::freeLoopbackPort();
        seed_.client_port = tests::freeLoopbackPort();
        seed_.return_at_edge = true;
        ASSERT_TRUE(tests::seedPeers(server_.root(), client_.root(), seed_));
        ASSERT_NO_FATAL_FAILURE(forgetHello());
        ASSERT_NO_FATAL_FAILURE(pairBoth());
        startServer();
        ASSERT_TRUE(client_.start()) << client_.log();
    }
    // The slot as pairing leaves it: what the client is and its screen come with its hello.
    void forgetHello() {
        const Velmar::Host::ConfigFiles files(server_.root(), [this] { return seed_.server_radio; },
                                              [](std::uint16_t) { return true; });
        Velmar::Host::ServerConfig config;
        ASSERT_EQ(files.ReadServerConfig(config), 0);
        auto slot = tests::storedSlotRecord(server_.root(), seed_.server_radio, seed_.slot);
        ASSERT_EQ(slot.hello_received, 1);
        slot.hello_received = 0;
        slot.width = slot.height = 0;
        slot.device_type = 0;
        ASSERT_EQ(Velmar::Host::WriteDeviceSlotRecord(config.peer_file, seed_.slot, slot), 0);
    }
    // Both radios in one world, each paired with the other.
    void pairBoth() {
        for (auto* pc : {&server_, &client_}) pc->setBluetoothAir(air_.path());
        ASSERT_EQ(sim(server_, {"bt", "radio", core::addressHex(seed_.server_radio, true)}), 0);
        ASSERT_EQ(sim(server_, {"bt", "pair", core::addressHex(seed_.client_radio, true), "Laptop"}), 0);
        ASSERT_EQ(sim(client_, {"bt", "radio", core::addressHex(seed_.client_radio, true)}), 0);
        ASSERT_EQ(sim(client_, {"bt", "pair", core::addressHex(seed_.server_radio, true), "DESK", "--service",
                                kSessionClass, "--service", kHidClass}),
                  0);
    }
    void TearDown() override {
        EXPECT_EQ(client_.stop(), 0);
        EXPECT_EQ(server_.stop(), 0);
        if (HasFailure())
            std::fprintf(stderr, "server:\n%s\nclient:\n%s\n", server_.log().c_str(), client_.log().c_str());
    }

    // The server answers the client's HID link, and its desktop program brings up the HID
    // emulation behind which it listens.
    void startServer() {
        ASSERT_TRUE(server_.start()) << server_.log();
        ASSERT_TRUE(server_.setHidHostReachable(seed_.client_radio, true)) << server_.log();
        server_.send(core::PipeCommand::PIPE_CMD_REINSTALL_DRIVER, 1);
    }
    int sim(const tests::UniversePc& pc, const std::vector<std::string>& words) {
        return runSim(pc.root(), words, scratch_.path() / ("sim" + std::to_string(++sim_runs_)), air_.path());
    }
    bool sessionUp() {
        return client_.waitForEvent(
            core::PipeEvent::PIPE_EVT_DEVICE_STATE,
            [](const auto& frame) {
                return frame.parameter == kServerLinkSlot && frame.payload.size() == 1 &&
                       (frame.payload[0] & kSessionLinkedBit);
            },
            kStepLimit);
    }

    tests::TempDir air_;
    tests::TempDir scratch_;
    tests::PeerSeed seed_;
    tests::UniversePc server_{"server"};
    tests::UniversePc client_{"client"};
    int sim_runs_ = 0;
};

TEST_F(TwoPcsOverBluetoothE2E, TheSessionComesUpAndIsBackAfterTheServerRestarts) {
    // The server reports its slot's session with the client.
    EXPECT_TRUE(server_.waitForEvent(
        core::PipeEvent::PIPE_EVT_DEVICE_STATE,
        [&](const auto& frame) {
            return frame.parameter == seed_.slot && frame.payload.size() == 1 && (frame.payload[0] & kSessionLinkedBit);
        },
        kStepLimit));
    ASSERT_TRUE(sessionUp());

    server_.kill();
    EXPECT_TRUE(client_.waitForDeviceState(kServerLinkSlot, kSessionLinkedBit, true));
    startServer();
    EXPECT_TRUE(sessionUp());
}


TEST_F(TwoPcsOverBluetoothE2E, TheHelloFillsTheSlotAndInputCrossesByTheSessionAndComesBackAtTheClientsEdge) {
    ASSERT_TRUE(sessionUp());
    EXPECT_TRUE(tests::eventually([&] {
        const auto slot = tests::storedSlotRecord(server_.root(), seed_.server_radio, seed_.slot);
        return slot.hello_received == 1 && slot.device_type == 0xC0 && slot.width == 1920 && slot.height == 1080;
    }, kStepLimit));

    // No network link between them: the input crosses the server's right edge by the Bluetooth
    // route, and the client's cursor enters one pixel inside its left edge, about as far down.
    const auto at = [](std::uint8_t position) {
        return [position](const tests::PipeTestClient::Frame& frame) { return frame.parameter == position; };
    };
    ASSERT_TRUE(server_.driver("desktop", "cursor 1917 540"));
    ASSERT_TRUE(server_.driver("DrqVelmarMouFilter", "feed 5 0"));
    ASSERT_TRUE(client_.waitForEvent(core::PipeEvent::PIPE_EVT_TARGET_CHANGED, at(seed_.position), kStepLimit));
    int x = -1, y = -1;
    EXPECT_TRUE(tests::eventually(
        [&] {
            const auto cursor = client_.driver("desktop", "cursor").value_or("");
            return std::sscanf(cursor.c_str(), "%d,%d", &x, &y) == 2 && x == 1 && y >= 538 && y <= 541;
        },
        kStepLimit))
        << x << "," << y;

    // Away from the edge, then back onto it: the input returns to the server.
    ASSERT_TRUE(client_.driver("desktop", "cursor 600 300"));
    ASSERT_TRUE(tests::eventually([&] { return client_.driver("desktop", "cursor") == std::string("600,300\n"); }));
    ASSERT_TRUE(client_.driver("desktop", "cursor 0 300"));
    constexpr std::uint8_t kUnassigned = 255;
    EXPECT_TRUE(server_.waitForEvent(core::PipeEvent::PIPE_EVT_TARGET_CHANGED, at(kUnassigned), kStepLimit));
    EXPECT_TRUE(client_.waitForEvent(core::PipeEvent::PIPE_EVT_TARGET_CHANGED, at(kUnassigned), kStepLimit));
}

// ---- The address exchange between two PCs in network namespaces of their own ----

// What the programs said to each other over the session, from the test in the middle of the
// server's RFCOMM channel.
using TappedFrames = std::vector<tests::RfcommTap::Frame>;

bool startsWith(const core::Bytes& bytes, const core::Bytes& head) {
    return bytes.size() >= head.size() && std::equal(head.begin(), head.end(), bytes.begin());
}
// The 23-byte record at that offset of a frame's payload.
core::PeerAddressRecord recordIn(const core::Bytes& frame, std::size_t payload_offset = 0) {
    constexpr std::size_t kHead = 5;
    if (frame.size() < kHead + payload_offset + core::PeerAddressRecord::kSize) return {};
    return *core::readPeerAddressRecord(core::ByteView(frame).subspan(kHead + payload_offset));
}
// The positions of the frames that start so.
std::vector<std::size_t> framesStarting(const TappedFrames& frames, const core::Bytes& head) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (startsWith(frames[i].bytes, head)) found.push_back(i);
    return found;
}
// The frames in hex, one a line, for a failure's message.
std::string framesText(const TappedFrames& frames) {
    std::string text;
    for (const auto& frame : frames) text += fmt::format("{:02X}\n", fmt::join(frame.bytes, " "));
    return text;
}
// The server's announcement of its addresses to a client PC.
const core::Bytes kAnnouncement = tests::hex("FE E4 18 17 00");
// Whether a frame after `asked` starts with `answer_head` and echoes the asking frame's record.
bool answeredAfter(const TappedFrames& frames, std::size_t asked, const core::Bytes& answer_head) {
    for (std::size_t i = asked + 1; i < frames.size(); ++i)
        if (startsWith(frames[i].bytes, answer_head) && recordIn(frames[i].bytes) == recordIn(frames[asked].bytes))
            return true;
    return false;
}

// The two PCs with nothing exchanged yet, each in its namespace of a veth pair, and the test in
// the middle of the server's RFCOMM channel; the adapters are the test's to choose.
class TwoPcsOnVethE2E : public TwoPcsOverBluetoothE2E {
protected:
    void SetUp() override {
        if (const auto reason = tests::VethPair::unavailableReason(); !reason.empty()) GTEST_SKIP() << reason;
        auto pair = tests::seedPeersOnVeth(server_.root(), client_.root(), seed_);
        ASSERT_TRUE(pair) << pair.error().message();
        veth_ = std::move(*pair);
        // Link-local addresses usable at once: the kernel's own would come after duplicate
        // detection, and with them a second round of the exchange.
        for (const auto* end : {&veth_->server(), &veth_->client()}) {
            ASSERT_TRUE(tests::VethPair::ip({"-n", end->ns, "-6", "addr", "flush", "dev", end->device}));
            ASSERT_TRUE(tests::VethPair::ip({"-n", end->ns, "addr", "add", end == &veth_->server() ? "fe80::1/64" : "fe80::2/64",
                                             "dev", end->device, "nodad"}));
        }
        ASSERT_NO_FATAL_FAILURE(forgetExchangedAddresses());
        server_.setNetworkNamespace(veth_->server().ns);
        client_.setNetworkNamespace(veth_->client().ns);
        ASSERT_NO_FATAL_FAILURE(pairBoth());
        ASSERT_NO_FATAL_FAILURE(startServer());
        std::filesystem::path channel;
        ASSERT_TRUE(tests::eventually([&] { return !(channel = serverChannel()).empty(); }, kStepLimit))
            << server_.log();
        auto tap = tests::RfcommTap::insert(channel);
        ASSERT_TRUE(tap) << tap.error().message();
        tap_ = std::move(*tap);
        ASSERT_TRUE(client_.start()) << client_.log();
    }
    void TearDown() override {
        TwoPcsOverBluetoothE2E::TearDown();
        tap_.reset();
    }

    // Neither side knows the other's addresses, nor has it chosen an adapter: the slot's record
    // stays in use.
    void forgetExchangedAddresses() {
        const auto always_free = [](std::uint16_t) { return true; };
        const Velmar::Host::ConfigFiles server_files(server_.root(), [this] { return seed_.server_radio; }, always_free);
        Velmar::Host::ServerConfig server_config;
        ASSERT_EQ(server_files.ReadServerConfig(server_config), 0);
        core::PeerAddressBlock unused;
        unused.option = 1;
        ASSERT_EQ(Velmar::Host::WriteDeviceSlotData(server_config.peer_file, seed_.slot, unused), 0);
        const Velmar::Host::ConfigFiles client_files(client_.root(), [this] { return seed_.client_radio; }, always_free);
        Velmar::Host::ClientConfig client_config;
        ASSERT_EQ(client_files.ReadClientConfig(client_config), 0);
        auto record = client_config.known_server_records[0];
        record.peer = {};
        ASSERT_EQ(Velmar::Host::WriteKnownServerRecord(client_config.peer_file, 0, record), 0);
    }
    // The socket of the channel the server listens on in the shared world; empty until it does.
    std::filesystem::path serverChannel() const {
        const auto prefix = core::addressHex(seed_.server_radio, true) + "-";
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(air_.path() / "rfcomm", ec)) {
            const auto name = entry.path().filename().string();
            if (name.starts_with(prefix) && entry.is_socket(ec)) return entry.path();
        }
        return {};
    }
    // The server's adapter first, the client's once the server has announced its addresses: a
    // 0x36 that came before would rightly be answered with the empty record the server then had,
    // and the two commands go to two programs, so nothing else orders them.
    void chooseAdapters() {
        core::Bytes server_adapter(8), client_adapter(8);
        core::storeLe64(server_adapter.data(), veth_->server().luid);
        core::storeLe64(client_adapter.data(), veth_->client().luid);
        server_.send(core::PipeCommand::PIPE_CMD_NETWORK_ADAPTER, seed_.slot, server_adapter);
        ASSERT_TRUE(tests::eventually(
            [&] {
                const auto frames = tap_->frames();
                return std::any_of(frames.begin(), frames.end(), [&](const auto& frame) {
                    return startsWith(frame.bytes, kAnnouncement) && recordIn(frame.bytes).ipv4 == veth_->server().ipv4;
                });
            },
            kStepLimit))
            << "the server announced no address\n" << framesText(tap_->frames());
        client_.send(core::PipeCommand::PIPE_CMD_NETWORK_ADAPTER, 0, client_adapter);
    }
    // Both files hold the other side's IPv4 address and port, with nothing left to confirm.
    bool exchanged() const {
        const auto slot = tests::storedSlotData(server_.root(), seed_.server_radio, seed_.slot);
        const auto known = tests::storedServerRecord(client_.root(), seed_.client_radio, 0).peer;
        return slot.peer_ipv4 == veth_->client().ipv4 && slot.peer_port == seed_.client_port && slot.pending == 0 &&
               known.peer_ipv4 == veth_->server().ipv4 && known.peer_port == seed_.server_port && known.pending == 0;
    }
    // TLS from one end of the pair to the other end's address and port.
    bool tlsCompletes(const tests::VethPair::End& from, const tests::VethPair::End& to, std::uint16_t port) {
        return tests::VethPair::runIn(from.ns, {"openssl", "s_client", "-brief", "-bind", from.ipv4_text + ":0", "-connect",
                               to.ipv4_text + ":" + std::to_string(port)})
                   .find("CONNECTION ESTABLISHED") != std::string::npos;
    }

    std::unique_ptr<tests::VethPair> veth_;  // outlives the programs run in its namespaces
    std::unique_ptr<tests::RfcommTap> tap_;
};

TEST_F(TwoPcsOnVethE2E, TheAddressesCrossTheSessionAndEachHttpsServerAdmitsTheOther) {
    ASSERT_TRUE(sessionUp());
    ASSERT_NO_FATAL_FAILURE(chooseAdapters());
    ASSERT_TRUE(tests::eventually([&] { return exchanged(); }, kStepLimit))
        << "server slot pending " << int(tests::storedSlotData(server_.root(), seed_.server_radio, seed_.slot).pending)
        << ", client record pending "
        << int(tests::storedServerRecord(client_.root(), seed_.client_radio, 0).peer.pending);

    // Every announcement is answered with its echo: the server's by the client, the client's by the server.
    const auto echo_to_server = tests::hex("FE 4E 37 2E 00");
    const auto told = tests::hex("FE 4E 36 17 00"), echo_to_client = tests::hex("FE E4 19 2E 00");
    TappedFrames frames;
    EXPECT_TRUE(tests::eventually(
        [&] {
            frames = tap_->frames();
            for (const auto& [asked, answer] : {std::pair{kAnnouncement, echo_to_server}, std::pair{told, echo_to_client}})
                for (const auto position : framesStarting(frames, asked))
                    if (!answeredAfter(frames, position, answer)) return false;
            return true;
        },
        kStepLimit))
        << framesText(frames);
    const auto server_records = framesStarting(frames, kAnnouncement);
    const auto client_records = framesStarting(frames, told);
    ASSERT_FALSE(server_records.empty());
    ASSERT_FALSE(client_records.empty());
    const auto server_record = recordIn(frames[server_records.front()].bytes);
    EXPECT_EQ(server_record.ipv4, veth_->server().ipv4);
    EXPECT_EQ(server_record.ipv6, asio::ip::make_address_v6("fe80::1").to_bytes());
    EXPECT_EQ(server_record.port, seed_.server_port);
    EXPECT_NE(server_record.changes & core::PeerAddressBlock::kIpv4Changed, 0) << "not yet confirmed";
    const auto client_record = recordIn(frames[client_records.front()].bytes);
    EXPECT_EQ(client_record.ipv4, veth_->client().ipv4);
    EXPECT_EQ(client_record.ipv6, asio::ip::make_address_v6("fe80::2").to_bytes());
    EXPECT_EQ(client_record.port, seed_.client_port);
    // The answer to the client carries the server's record after the echo.
    const auto records = framesStarting(frames, echo_to_client);
    ASSERT_FALSE(records.empty());
    const auto server_in_answer = recordIn(frames[records.back()].bytes, core::PeerAddressRecord::kSize);
    EXPECT_EQ(server_in_answer.ipv4, veth_->server().ipv4) << framesText(frames);
    EXPECT_EQ(server_in_answer.port, seed_.server_port);

    EXPECT_TRUE(tests::eventually([&] { return tlsCompletes(veth_->client(), veth_->server(), seed_.server_port); },
                                  kStepLimit));
    EXPECT_TRUE(tests::eventually([&] { return tlsCompletes(veth_->server(), veth_->client(), seed_.client_port); },
                                  kStepLimit));

    // The same record again, nothing changed: still answered.
    const auto again = frames[client_records.back()].bytes;
    const std::size_t before = tap_->frames().size();
    tap_->sendToListener(again);
    EXPECT_TRUE(tests::eventually(
        [&] {
            const auto now = tap_->frames();
            for (std::size_t i = before; i < now.size(); ++i)
                if (now[i].bytes == again) return answeredAfter(now, i, echo_to_client);
            return false;
        },
        kStepLimit));
}

}  // namespace
}  // namespace bluetooth_client_e2e_test
