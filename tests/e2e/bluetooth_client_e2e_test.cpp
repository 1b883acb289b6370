// The real VelmarUniverse as a client PC whose current server is a paired server PC; the test is
// that server's end of the Bluetooth session, listening on the channel its service record names in
// the client's Bluetooth world.
#include "core/pipe_frame.hpp"
#include "core/session_frame.hpp"
#include "platform/rfcomm.hpp"
#include "platform/sim/simulated_bluetooth.hpp"
#include "tests/support/hex.hpp"
#include "tests/support/io_steps.hpp"
#include "tests/support/peer_seed.hpp"
#include "tests/support/universe_pc.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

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
        ASSERT_TRUE(tests::seedPeers(server_.root(), client_.root(), seed_));
        for (auto* pc : {&server_, &client_}) pc->setBluetoothAir(air_.path());
        ASSERT_EQ(sim(server_, {"bt", "radio", core::addressHex(seed_.server_radio, true)}), 0);
        ASSERT_EQ(sim(server_, {"bt", "pair", core::addressHex(seed_.client_radio, true), "Laptop"}), 0);
        ASSERT_EQ(sim(client_, {"bt", "radio", core::addressHex(seed_.client_radio, true)}), 0);
        ASSERT_EQ(sim(client_, {"bt", "pair", core::addressHex(seed_.server_radio, true), "DESK", "--service",
                                kSessionClass, "--service", kHidClass}),
                  0);
        startServer();
        ASSERT_TRUE(client_.start()) << client_.log();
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

}  // namespace
}  // namespace bluetooth_client_e2e_test
