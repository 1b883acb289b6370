#include "universe/transport/rfcomm/client.hpp"

#include "platform/sim/simulated_bluetooth.hpp"
#include "tests/support/hex.hpp"
#include "tests/support/io_steps.hpp"
#include "tests/support/temp_dir.hpp"

#include <asio/read.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Velmar::Rfcomm::Client;

const core::RadioAddress kClientRadio{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
const core::RadioAddress kServerRadio{0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
constexpr std::uint32_t kServerChannel = 5;
const std::string kSessionClass = "{42FAF9CF-61E5-44C1-A345-566A8CE2376D}";
const std::string kHidClass = "{00001124-0000-1000-8000-00805F9B34FB}";

// Each call of the client as a line, in order.
class RecordingClientPort : public Velmar::Rfcomm::ClientPort {
public:
    bool mayConnect() const override { return may_connect; }
    void sessionLinkChanged(bool up) override { calls.push_back(up ? "link up" : "link down"); }
    void reportVersionMismatch() override { calls.push_back("version mismatch"); }
    bool inputHere() const override { return input_here; }
    void applyFocusFlags(std::uint8_t flags) override { calls.push_back(fmt::format("flags {:02X}", flags)); }
    void takeInput(std::optional<std::uint16_t> coordinate, bool drag_held, bool watch_edge) override {
        calls.push_back(fmt::format("take {} drag={} edge={}", coordinate ? std::to_string(*coordinate) : "here",
                                    int(drag_held), int(watch_edge)));
    }
    void releaseClip() override { calls.push_back("release clip"); }
    void leaveInput(bool drag) override { calls.push_back(fmt::format("leave drag={}", int(drag))); }
    bool sendKeptClipboardText(const std::function<bool(core::ByteView)>& send) override {
        if (kept.empty()) return true;
        if (!send(kept)) return false;
        kept.clear();
        return true;
    }
    void applyServerClipboardText(core::ByteView text) override {
        calls.push_back("clipboard " + std::string(text.begin(), text.end()));
    }
    void returnRefused() override { calls.push_back("return refused"); }
    void switchAcknowledged() override { calls.push_back("switch ack"); }
    void clientFinished() override { calls.push_back("finished"); }
    int count(const std::string& call) const { return static_cast<int>(std::ranges::count(calls, call)); }

    std::vector<std::string> calls;
    bool may_connect = true;
    bool input_here = false;
    core::Bytes kept;
};

// The client on the test's io context with a Bluetooth world in which the server's radio has
// registered its session service; the test plays the server on a listener of the server's radio
// and steps the context until what it waits for has happened.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(world_.setRadio(platform::BluetoothRadio{kClientRadio, "LAPTOP", 0x1C010C}));
        ASSERT_TRUE(world_.registerService({kSessionClass, "DESK Velmar RFCOMM Server", "", kServerRadio, kServerChannel}));
        ASSERT_TRUE(world_.enableIncomingConnections(true));
        auto listener = platform::RfcommListener::listen(io_.get_executor(), root_, kServerRadio, kServerChannel, 2);
        ASSERT_TRUE(listener);
        listener_ = std::move(*listener);
        client_ = makeClient(io_.get_executor());
    }
    void TearDown() override {
        client_->PostDisable(false);
        tests::settleIo(io_);
    }

    std::shared_ptr<Client> makeClient(asio::any_io_executor lookup_executor) {
        return Client::create(port_, {.executor = io_.get_executor(),
                                      .lookup_executor = std::move(lookup_executor),
                                      .root = root_,
                                      .bluetooth = &world_,
                                      .local_radio = kClientRadio,
                                      .hello = kHello,
                                      .service_class = kSessionClass,
                                      .hid_service_class = kHidClass,
                                      .reconnect_wait = std::chrono::milliseconds(20)});
    }
    void start() {
        client_->SelectServer(kServerRadio);
        client_->EnableBluetoothIncoming();
    }

    // The next connection from the client, as the server's side of it.
    platform::RfcommSocket acceptClient() {
        std::optional<platform::RfcommSocket> accepted;
        core::RadioAddress from{};
        listener_->asyncAccept([&](std::error_code ec, platform::RfcommSocket socket, platform::RfcommEndpoint peer) {
            if (!ec) accepted.emplace(std::move(socket));
            from = peer.address;
        });
        EXPECT_TRUE(tests::runIoUntil(io_, [&] { return accepted.has_value(); }, std::chrono::seconds(30)));
        EXPECT_EQ(from, kClientRadio);
        return accepted ? std::move(*accepted) : platform::RfcommSocket(io_);
    }
    core::Bytes readFrom(platform::RfcommSocket& socket, std::size_t n) {
        core::Bytes bytes(n);
        bool done = false;
        asio::async_read(socket, asio::buffer(bytes), [&](std::error_code ec, std::size_t) {
            EXPECT_FALSE(ec) << ec.message();
            done = true;
        });
        EXPECT_TRUE(tests::runIoUntil(io_, [&] { return done; }, std::chrono::seconds(30)));
        return bytes;
    }
    void writeTo(platform::RfcommSocket& socket, const core::Bytes& bytes) {
        std::error_code ec;
        asio::write(socket, asio::buffer(bytes), ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    // Accepts the client, greets it with the flags and version and reads its hello.
    platform::RfcommSocket greetedClient(std::uint8_t version, std::uint8_t flags = 0x11) {
        auto socket = acceptClient();
        auto hello = core::encodeServerHello(flags, false);
        hello.back() = version;
        writeTo(socket, hello);
        EXPECT_EQ(readFrom(socket, kHelloFrame.size()), kHelloFrame);
        return socket;
    }
    bool waitFor(const std::function<bool()>& condition) {
        return tests::runIoUntil(io_, condition, std::chrono::seconds(30));
    }
    // The link once the server's hello with these focus flags was answered; the calls so far forgotten.
    platform::RfcommSocket connected(std::uint8_t flags) {
        start();
        auto server = greetedClient(core::kSessionProtocolVersion, flags);
        EXPECT_TRUE(waitFor([&] { return client_->connected(); }));
        port_.calls.clear();
        return server;
    }

    static constexpr core::ClientHello kHello{0xC0, 10, 0, 0, 1920, 1080};
    const core::Bytes kHelloFrame = tests::hex("FE 4E 31 08 00 C0 0A 00 00 80 07 38 04");

    tests::TempDir dir_;
    platform::Root root_{dir_.path()};
    platform::sim::SimulatedBluetooth world_{root_};
    asio::io_context io_;
    RecordingClientPort port_;
    std::unique_ptr<platform::RfcommListener> listener_;
    std::shared_ptr<Client> client_;
};

TEST_F(ClientTest, AnswersTheServersHelloWithItsOwn) {
    EXPECT_FALSE(client_->SendRfcommFrame(tests::hex("FE 4E B0")));
    start();
    auto server = greetedClient(core::kSessionProtocolVersion);
    ASSERT_TRUE(waitFor([&] { return client_->connected(); }));
    EXPECT_EQ(port_.calls, (std::vector<std::string>{"link up", "flags 11"}));
    // Once connected its frames reach the server in order.
    EXPECT_TRUE(client_->SendRfcommFrame(tests::hex("FE 4E B8")));
    EXPECT_TRUE(client_->SendRfcommFrame(tests::hex("FE 4E B0")));
    EXPECT_EQ(readFrom(server, 6), tests::hex("FE 4E B8 FE 4E B0"));
}

TEST_F(ClientTest, IgnoresAHelloOfAnotherLengthAndClosesOnRefusal) {
    start();
    auto server = acceptClient();
    // Two bytes of a hello: no answer; the refusal after it ends the link without an answer either.
    writeTo(server, tests::hex("FE E4 11 02 00 11 00 FE E4 90"));
    std::array<std::uint8_t, 16> rest{};
    std::error_code ec;
    bool done = false;
    asio::async_read(server, asio::buffer(rest), [&](std::error_code read_ec, std::size_t n) {
        ec = read_ec;
        EXPECT_EQ(n, 0u);
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_EQ(port_.count("link up"), 0);
    EXPECT_EQ(port_.count("link down"), 1);
}

TEST_F(ClientTest, ReconnectsAfterTheServerDropsTheLink) {
    start();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto server = greetedClient(core::kSessionProtocolVersion);
        ASSERT_TRUE(waitFor([&] { return client_->connected(); }));
        server.close();
        ASSERT_TRUE(waitFor([&] { return !client_->connected(); }));
    }
    EXPECT_EQ(port_.count("link up"), 3);
    EXPECT_EQ(port_.count("link down"), 3);
    EXPECT_EQ(port_.count("version mismatch"), 0);
}

TEST_F(ClientTest, ReportsAnotherVersionOnceUntilTheWarningIsCleared) {
    start();
    const auto reconnectWithVersion = [&](std::uint8_t version) {
        auto server = greetedClient(version);
        ASSERT_TRUE(waitFor([&] { return client_->connected(); }));
        server.close();
        ASSERT_TRUE(waitFor([&] { return !client_->connected(); }));
    };
    for (int round = 0; round < 3; ++round) reconnectWithVersion(20);
    EXPECT_EQ(port_.count("version mismatch"), 1);
    client_->ClearVersionWarning();
    reconnectWithVersion(20);
    EXPECT_EQ(port_.count("version mismatch"), 2);
}

TEST_F(ClientTest, DisableClosesTheLinkAndStopsConnecting) {
    start();
    auto server = greetedClient(core::kSessionProtocolVersion);
    ASSERT_TRUE(waitFor([&] { return client_->connected(); }));
    client_->PostDisable(false);
    ASSERT_TRUE(waitFor([&] { return client_->state() == Client::State::Idle; }));
    EXPECT_FALSE(client_->connected());
    EXPECT_FALSE(client_->SendRfcommFrame(tests::hex("FE 4E B0")));
    std::array<std::uint8_t, 1> byte{};
    std::error_code ec;
    asio::read(server, asio::buffer(byte), ec);
    EXPECT_EQ(ec, asio::error::eof);
    // Enabled again it connects again.
    client_->EnableBluetoothIncoming();
    greetedClient(core::kSessionProtocolVersion);
    EXPECT_EQ(port_.count("link up"), 2);
    EXPECT_EQ(port_.count("link down"), 1);
}

TEST_F(ClientTest, SelectingAnotherServerMovesTheLink) {
    const core::RadioAddress other{0x21, 0x22, 0x23, 0x24, 0x25, 0x26};
    start();
    auto server = greetedClient(core::kSessionProtocolVersion);
    ASSERT_TRUE(waitFor([&] { return client_->connected(); }));
    // The other server offers no session service: the client leaves this one and keeps waiting.
    client_->SelectServer(other);
    ASSERT_TRUE(waitFor([&] { return client_->state() == Client::State::Waiting; }));
    std::array<std::uint8_t, 1> byte{};
    std::error_code ec;
    asio::read(server, asio::buffer(byte), ec);
    EXPECT_EQ(ec, asio::error::eof);
    client_->SelectServer(kServerRadio);
    greetedClient(core::kSessionProtocolVersion);
    EXPECT_EQ(port_.count("link up"), 2);
}

TEST_F(ClientTest, FollowsTheServersFocusMessages) {
    const struct Case {
        const char* frame;
        std::vector<std::string> calls;
    } cases[] = {
        // Focus in at 0x4000 along the facing edge, watching the return edge.
        {"FE E4 12 03 00 11 00 40", {"flags 11", "take 16384 drag=0 edge=1"}},
        // A drag is held: the cursor stays where the drag has it.
        {"FE E4 12 03 00 91 00 40", {"flags 91", "take 16384 drag=1 edge=1"}},
        // Absolute mode: first only the clip goes, then the input is taken where the pointer is.
        {"FE E4 15 01 00 45", {"flags 45", "release clip"}},
        {"FE E4 15 01 00 05", {"flags 05", "take here drag=0 edge=0"}},
        {"FE E4 16 01 00 00", {"leave drag=0"}},
        {"FE E4 16 01 00 01", {"leave drag=1"}},
        {"FE E4 93", {"return refused"}},
        // A fixed frame of another length than its own is not acted on.
        {"FE E4 12 02 00 11 00", {}},
        {"FE E4 15 02 00 05 00", {}},
        // The server's text while its flags do not allow the clipboard.
        {"FE E4 57 03 00 61 62 63", {}},
    };
    auto server = connected(0x11);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        port_.calls.clear();
        // The switch ack behind each frame marks where its calls end.
        writeTo(server, tests::hex(std::string(c.frame) + " FE E4 94"));
        ASSERT_TRUE(waitFor([&] { return !port_.calls.empty() && port_.calls.back() == "switch ack"; }));
        port_.calls.pop_back();
        EXPECT_EQ(port_.calls, c.calls);
    }
    EXPECT_TRUE(client_->connected());
}

TEST_F(ClientTest, TheKeptClipboardTextGoesWhenTheInputLeavesAndTheServersTextComesIn) {
    // The hello's flags allow the clipboard (bit 5).
    auto server = connected(0x31);
    port_.kept = tests::hex("68 C3 A9");
    writeTo(server, tests::hex("FE E4 16 01 00 00"));
    EXPECT_EQ(readFrom(server, 8), tests::hex("FE 4E 73 03 00 68 C3 A9"));
    EXPECT_TRUE(port_.kept.empty());
    // Nothing kept: nothing goes and the link stays.
    writeTo(server, tests::hex("FE E4 16 01 00 00 FE E4 57 03 00 61 62 63 FE E4 57 00 00 FE E4 94"));
    ASSERT_TRUE(waitFor([&] { return port_.count("switch ack") == 1; }));
    EXPECT_EQ(port_.calls, (std::vector<std::string>{"leave drag=0", "leave drag=0", "clipboard abc", "switch ack"}));
    EXPECT_TRUE(client_->connected());
}

TEST_F(ClientTest, ANewScreenSizeRepeatsTheHello) {
    auto server = connected(0x11);
    client_->PostScreenSize(1920, 1080);
    client_->PostScreenSize(2560, 1440);
    EXPECT_EQ(readFrom(server, kHelloFrame.size()), tests::hex("FE 4E 31 08 00 C0 0A 00 00 00 0A A0 05"));
    // The next connection's hello has the new size too.
    server.close();
    auto again = acceptClient();
    writeTo(again, core::encodeServerHello(0x11, false));
    EXPECT_EQ(readFrom(again, kHelloFrame.size()), tests::hex("FE 4E 31 08 00 C0 0A 00 00 00 0A A0 05"));
}

TEST_F(ClientTest, TheServerHoldingTheInputHandsItOverOnTheHelloUnlessItIsHere) {
    start();
    auto server = acceptClient();
    writeTo(server, core::encodeServerHello(0x12, true));
    ASSERT_TRUE(waitFor([&] { return port_.count("take here drag=0 edge=1") == 1; }));
    EXPECT_EQ(port_.calls, (std::vector<std::string>{"link up", "flags 12", "take here drag=0 edge=1"}));
    port_.calls.clear();
    port_.input_here = true;
    writeTo(server, core::encodeServerHello(0x12, true));
    writeTo(server, tests::hex("FE E4 94"));
    ASSERT_TRUE(waitFor([&] { return port_.count("switch ack") == 1; }));
    EXPECT_EQ(port_.calls, (std::vector<std::string>{"link up", "switch ack"}));
}

TEST_F(ClientTest, TheRadioIsGivenBackItsConnectableSettingWhenIdle) {
    ASSERT_TRUE(world_.enableIncomingConnections(false));
    auto server = connected(0x11);
    EXPECT_TRUE(world_.connectable());
    client_->PostDisable(false);
    ASSERT_TRUE(waitFor([&] { return client_->state() == Client::State::Idle; }));
    EXPECT_FALSE(world_.connectable());
    EXPECT_EQ(port_.count("finished"), 0);
}

TEST_F(ClientTest, AServerChosenWhileTheEnabledClientIdlesIsReachedWithTheRadioConnectable) {
    // Enabled before any server is known, as at the start of a PC with no server yet: the client
    // idles and gives the radio back its setting.
    ASSERT_TRUE(world_.enableIncomingConnections(false));
    client_->EnableBluetoothIncoming();
    tests::settleIo(io_);
    ASSERT_EQ(client_->state(), Client::State::Idle);
    ASSERT_FALSE(world_.connectable());
    // The first server comes with a pairing.
    client_->SelectServer(kServerRadio);
    greetedClient(core::kSessionProtocolVersion);
    EXPECT_TRUE(world_.connectable());
    EXPECT_EQ(port_.count("link up"), 1);
}

TEST_F(ClientTest, TheFinalDisableEndsIdleOnceAndNothingEnablesItAgain) {
    auto server = connected(0x11);
    client_->PostDisable(true);
    client_->PostDisable(true);
    ASSERT_TRUE(waitFor([&] { return port_.count("finished") == 1; }));
    EXPECT_EQ(port_.calls, (std::vector<std::string>{"link down", "finished"}));
    client_->EnableBluetoothIncoming();
    tests::settleIo(io_);
    EXPECT_EQ(client_->state(), Client::State::Idle);
    EXPECT_EQ(port_.count("finished"), 1);
}

TEST_F(ClientTest, ADisableDuringTheServiceLookupEndsIdleWithoutConnecting) {
    asio::io_context lookups;
    client_ = makeClient(lookups.get_executor());
    start();
    tests::settleIo(io_);
    EXPECT_EQ(client_->state(), Client::State::Waiting);
    client_->PostDisable(false);
    tests::settleIo(io_);
    // The lookup returns to a disabled client.
    lookups.run();
    tests::settleIo(io_);
    EXPECT_EQ(client_->state(), Client::State::Idle);
    EXPECT_TRUE(port_.calls.empty());
}

TEST_F(ClientTest, NoConnectionWhileTheEngineForbidsIt) {
    port_.may_connect = false;
    start();
    tests::settleIo(io_);
    EXPECT_EQ(client_->state(), Client::State::Idle);
    port_.may_connect = true;
    client_->EnableBluetoothIncoming();
    greetedClient(core::kSessionProtocolVersion);
}

}  // namespace
