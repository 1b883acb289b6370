#include "universe/transport/rfcomm/server.hpp"

#include "tests/support/hex.hpp"
#include "tests/support/io_steps.hpp"
#include "tests/support/temp_dir.hpp"

#include <asio/read.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using Velmar::Rfcomm::Server;

const core::RadioAddress kRadio{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
const core::RadioAddress kPlaced{0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
const core::RadioAddress kSecond{0x20, 0x21, 0x22, 0x23, 0x24, 0x25};
const core::RadioAddress kStranger{0x66, 0x55, 0x44, 0x33, 0x22, 0x11};

// The engine's side of the server as a record of calls, with slots set by the test.
class RecordingServerEngine : public Velmar::Rfcomm::ServerEnginePort {
public:
    std::uint8_t helloFocusFlags(int) const override { return 0x11; }
    bool holdsInput(int) const override { return false; }
    void setSessionLinked(int slot, bool linked) override { note(fmt::format("linked {} {}", slot, linked)); }
    void refreshHidService(const core::RadioAddress&) override {}
    void helloSent(int) override {}
    void storeClientHello(int, const core::ClientHello&, bool) override {}
    bool returnToServer(int, std::uint16_t) override { return true; }
    void addressMessage(int, std::uint8_t, core::ByteView) override {}
    void certificateRequest(int, const core::RadioAddress&, std::uint8_t, std::uint8_t) override {}
    void clipboardFromDevice(int, core::ByteView) override {}

    bool radioReady() const override { return radio_ready; }
    core::RadioAddress localRadio() const override { return kRadio; }
    bool prepareListen() override {
        note("prepare");
        return prepare_ok;
    }
    bool registerService(std::uint32_t channel) override {
        note(fmt::format("register {}", channel));
        return true;
    }
    void unregisterService() override { note("unregister"); }
    void keepAlive() override {}
    void disconnectDevice(const core::RadioAddress& address) override {
        note("disconnect " + core::addressText(address));
    }
    std::optional<SlotMatch> slotOfDevice(const core::RadioAddress& address) const override {
        asked.push_back(address);
        const auto found = slots.find(address);
        if (found == slots.end()) return std::nullopt;
        return found->second;
    }
    void connectHidChannel(int slot) override { note(fmt::format("connect hid {}", slot)); }
    void startHidChannels() override { note("start hid"); }
    void resetHidChannels(bool final) override { note(fmt::format("reset hid {}", final)); }
    // The world's switch, so that devices are refused while it is off.
    bool incomingConnections() const override { return platform::rfcommIncomingConnections(*root); }
    void enableIncomingConnections(bool enable) override {
        EXPECT_TRUE(platform::enableRfcommIncomingConnections(*root, enable));
        note(fmt::format("connectable {}", enable));
    }

    void note(std::string call) { calls.push_back(std::move(call)); }
    bool has(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }

    bool radio_ready = true;
    bool prepare_ok = true;
    const platform::Root* root = nullptr;
    std::map<core::RadioAddress, SlotMatch> slots;
    std::vector<std::string> calls;
    // The devices whose slot the server asked for: it does so once it has taken their connection.
    mutable std::vector<core::RadioAddress> asked;
};

class ServerTest : public ::testing::Test {
protected:
    ServerTest() { engine_.root = &root_; }

    std::shared_ptr<Server> makeServer() {
        return Server::create(engine_, {io_.get_executor(), root_, std::chrono::milliseconds(20),
                                        std::chrono::milliseconds(20), std::chrono::milliseconds(20)});
    }

    std::shared_ptr<Server> listeningServer() {
        auto server = makeServer();
        server->Start();
        EXPECT_TRUE(tests::runIoUntil(io_, [&] { return server->state() == Server::State::Listening; }));
        return server;
    }

    platform::RfcommSocket connectFrom(const core::RadioAddress& device, std::uint32_t channel) {
        auto socket = platform::connectRfcomm(io_.get_executor(), root_, device, {kRadio, {}, channel});
        EXPECT_TRUE(socket) << socket.error().context;
        return std::move(*socket);
    }

    // Reads what the server sends until n bytes or the end of the stream.
    core::Bytes readFrom(platform::RfcommSocket& socket, std::size_t n) {
        core::Bytes got;
        std::error_code ec;
        tests::runIoUntil(io_, [&] {
            std::uint8_t byte = 0;
            while (got.size() < n && socket.available(ec) > 0 && socket.read_some(asio::buffer(&byte, 1), ec) == 1)
                got.push_back(byte);
            if (socket.available(ec) == 0 && got.size() < n) {
                // A closed peer shows as readable with nothing to read.
                socket.non_blocking(true, ec);
                std::error_code read_ec;
                socket.read_some(asio::buffer(&byte, 1), read_ec);
                if (!read_ec) got.push_back(byte);
                if (read_ec == asio::error::eof) ended = true;
            }
            return got.size() >= n || ended;
        });
        return got;
    }

    tests::TempDir dir_;
    platform::Root root_{dir_.path()};
    asio::io_context io_;
    RecordingServerEngine engine_;
    bool ended = false;
};

TEST_F(ServerTest, ListensOnTheFirstFreeChannelAndAnnouncesIt) {
    std::vector<std::unique_ptr<platform::RfcommListener>> held;
    for (std::uint32_t channel = 1; channel <= 3; ++channel) {
        auto listener = platform::RfcommListener::listen(io_.get_executor(), root_, kRadio, channel, 2);
        ASSERT_TRUE(listener);
        held.push_back(std::move(*listener));
    }
    auto server = listeningServer();
    EXPECT_EQ(server->channel(), 4u);
    ASSERT_TRUE(tests::runIoUntil(io_, [&] { return engine_.has("start hid"); }));
    // The radio was not connectable: it is switched on, without the off of a re-announcement.
    EXPECT_EQ(engine_.calls, (std::vector<std::string>{"prepare", "register 4", "connectable true", "start hid"}));
}

// The channel is found by binding it, which also holds it: with all of them taken by other
// services nothing is registered, and the start goes on once one is given back.
TEST_F(ServerTest, WithEveryChannelTakenNothingIsRegisteredUntilOneIsFree) {
    std::vector<std::unique_ptr<platform::RfcommListener>> held;
    for (std::uint32_t channel = 1; channel <= Server::kServiceChannelMax; ++channel) {
        auto listener = platform::RfcommListener::listen(io_.get_executor(), root_, kRadio, channel, 2);
        ASSERT_TRUE(listener);
        held.push_back(std::move(*listener));
    }
    auto server = makeServer();
    server->Start();
    ASSERT_TRUE(tests::runIoUntil(io_, [&] { return std::count(engine_.calls.begin(), engine_.calls.end(), "unregister") >= 2; }));
    EXPECT_EQ(server->state(), Server::State::Starting);
    EXPECT_EQ(std::count(engine_.calls.begin(), engine_.calls.end(), "prepare"), std::count(engine_.calls.begin(), engine_.calls.end(), "unregister"))
        << "each attempt releases what it prepared";
    EXPECT_FALSE(std::any_of(engine_.calls.begin(), engine_.calls.end(), [](const std::string& call) { return call.starts_with("register"); }));

    held[6].reset();
    ASSERT_TRUE(tests::runIoUntil(io_, [&] { return server->state() == Server::State::Listening; }));
    EXPECT_EQ(server->channel(), 7u);
    EXPECT_TRUE(engine_.has("register 7"));
}

TEST_F(ServerTest, FailedStartIsRetried) {
    engine_.prepare_ok = false;
    auto server = makeServer();
    server->Start();
    ASSERT_TRUE(tests::runIoUntil(io_, [&] { return std::count(engine_.calls.begin(), engine_.calls.end(), "prepare") >= 2; }));
    EXPECT_EQ(server->state(), Server::State::Starting);
    engine_.prepare_ok = true;
    ASSERT_TRUE(tests::runIoUntil(io_, [&] { return server->state() == Server::State::Listening; }));
}

TEST_F(ServerTest, UnknownDeviceIsHeldThenDisconnected) {
    auto server = listeningServer();
    auto stranger = connectFrom(kStranger, server->channel());
    // The server has taken the connection, and its hold's timer cannot have fired: nothing ran
    // on the context since.
    ASSERT_TRUE(tests::runIoUntil(io_, [&] { return !engine_.asked.empty(); }));
    std::error_code ec;
    stranger.non_blocking(true, ec);
    std::uint8_t byte = 0;
    stranger.read_some(asio::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, asio::error::would_block) << "the connection is not held open";
    EXPECT_FALSE(engine_.has("disconnect " + core::addressText(kStranger)));

    EXPECT_TRUE(readFrom(stranger, 1).empty());
    EXPECT_TRUE(ended);
    EXPECT_TRUE(engine_.has("disconnect " + core::addressText(kStranger)));
}

TEST_F(ServerTest, DeviceWithoutHidLinkIsRefusedAndItsChannelConnects) {
    engine_.slots[kPlaced] = {2, 1, false};
    auto server = listeningServer();
    auto device = connectFrom(kPlaced, server->channel());
    EXPECT_TRUE(readFrom(device, 1).empty());
    EXPECT_TRUE(ended);
    EXPECT_TRUE(engine_.has("connect hid 2"));
    EXPECT_FALSE(engine_.has("disconnect " + core::addressText(kPlaced)));
}

TEST_F(ServerTest, LinkedDeviceGetsASessionThatCarriesTheEnginesFrames) {
    engine_.slots[kPlaced] = {2, 1, true};
    auto server = listeningServer();
    auto device = connectFrom(kPlaced, server->channel());
    EXPECT_EQ(readFrom(device, 8), tests::hex("FE E4 11 03 00 11 00 15"));
    EXPECT_TRUE(engine_.has("linked 2 true"));
    EXPECT_TRUE(server->SendRfcommMessage(2, tests::hex("FE E4 94")));
    EXPECT_FALSE(server->SendRfcommMessage(3, tests::hex("FE E4 94")));
    EXPECT_EQ(readFrom(device, 3), tests::hex("FE E4 94"));
}

// A session of a slot without position only waits for its device to close: nothing of the
// engine's frames is for it.
TEST_F(ServerTest, SlotWithoutPositionTakesNoFrames) {
    engine_.slots[kPlaced] = {2, -1, false};
    auto server = listeningServer();
    auto device = connectFrom(kPlaced, server->channel());
    ASSERT_TRUE(tests::runIoUntil(io_, [&] { return server->sessionCount() == 1; }));
    EXPECT_FALSE(server->SendRfcommMessage(2, tests::hex("FE E4 94")));
    asio::write(device, asio::buffer(tests::hex("FE 4E B0")));
    EXPECT_TRUE(readFrom(device, 1).empty());
    EXPECT_TRUE(ended) << "the device's close ends the session";
}

TEST_F(ServerTest, StopWaitsForTheLastSessionBeforeResettingHidChannels) {
    engine_.slots[kPlaced] = {2, 1, true};
    engine_.slots[kSecond] = {3, 2, true};
    auto server = listeningServer();
    auto first = connectFrom(kPlaced, server->channel());
    auto second = connectFrom(kSecond, server->channel());
    readFrom(first, 8);
    readFrom(second, 8);
    server->PostStop(false);
    ASSERT_TRUE(tests::runIoUntil(io_, [&] { return engine_.has("reset hid false"); }));
    const auto linked_off = std::find(engine_.calls.begin(), engine_.calls.end(), "linked 3 false");
    const auto reset = std::find(engine_.calls.begin(), engine_.calls.end(), "reset hid false");
    EXPECT_LT(linked_off, reset);
    EXPECT_TRUE(engine_.has("linked 2 false"));
    EXPECT_TRUE(engine_.has("unregister"));
    // Not connectable before: so again after.
    EXPECT_FALSE(platform::rfcommIncomingConnections(root_));
    EXPECT_EQ(server->state(), Server::State::Idle);
}

TEST_F(ServerTest, ConnectableRadioStaysSo) {
    ASSERT_TRUE(platform::enableRfcommIncomingConnections(root_, true));
    auto server = listeningServer();
    // Off and on: the stack announces the radio afresh.
    ASSERT_GE(engine_.calls.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(engine_.calls.begin(), engine_.calls.begin() + 4),
              (std::vector<std::string>{"prepare", "register 1", "connectable false", "connectable true"}));
    server->PostStop(false);
    ASSERT_TRUE(tests::runIoUntil(io_, [&] { return engine_.has("reset hid false"); }));
    EXPECT_TRUE(platform::rfcommIncomingConnections(root_));
}

TEST_F(ServerTest, StartWhileStoppingResumesAndFinalStopIsFinal) {
    auto server = listeningServer();
    server->PostStop(false);
    server->Enable();
    tests::settleIo(io_);
    ASSERT_TRUE(tests::runIoUntil(io_, [&] {
        return server->state() == Server::State::Listening &&
               std::count(engine_.calls.begin(), engine_.calls.end(), "prepare") == 2;
    }));
    EXPECT_FALSE(engine_.has("reset hid false"));
    server->PostStop(true);
    ASSERT_TRUE(tests::runIoUntil(io_, [&] { return engine_.has("reset hid true"); }));
    server->Enable();
    tests::settleIo(io_);
    EXPECT_EQ(server->state(), Server::State::Idle);
    EXPECT_EQ(std::count(engine_.calls.begin(), engine_.calls.end(), "prepare"), 2);
}

// Sessions outlive the listener and end on their own: repeated starts and stops with a device
// connected leave nothing behind (the sanitizer build checks the lifetimes).
TEST_F(ServerTest, RepeatedStartAndStopWithASession) {
    engine_.slots[kPlaced] = {2, 1, true};
    auto server = makeServer();
    for (int cycle = 0; cycle < 50; ++cycle) {
        SCOPED_TRACE(cycle);
        engine_.calls.clear();
        server->Enable();
        ASSERT_TRUE(tests::runIoUntil(io_, [&] { return server->state() == Server::State::Listening; }));
        auto device = connectFrom(kPlaced, server->channel());
        ASSERT_EQ(readFrom(device, 8).size(), 8u);
        server->PostStop(false);
        ASSERT_TRUE(tests::runIoUntil(io_, [&] { return engine_.has("reset hid false"); }));
        EXPECT_EQ(server->state(), Server::State::Idle);
        EXPECT_FALSE(server->SendRfcommMessage(2, tests::hex("FE E4 94")));
    }
}

}  // namespace
