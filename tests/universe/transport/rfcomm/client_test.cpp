#include "universe/transport/rfcomm/client.hpp"

#include "tests/support/hex.hpp"
#include "tests/support/io_steps.hpp"
#include "tests/support/temp_dir.hpp"

#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Velmar::Rfcomm::Client;

const core::RadioAddress kClientRadio{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
const core::RadioAddress kServerRadio{0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
constexpr std::uint32_t kServerChannel = 5;

class RecordingClientPort : public Velmar::Rfcomm::ClientPort {
public:
    void sessionLinkChanged(bool up) override { calls.push_back(up ? "link up" : "link down"); }
    void reportVersionMismatch() override { calls.push_back("version mismatch"); }
    std::optional<std::uint32_t> sessionChannel(const core::RadioAddress& server) override {
        if (server != kServerRadio) return std::nullopt;
        return kServerChannel;
    }
    int count(const std::string& call) const { return static_cast<int>(std::ranges::count(calls, call)); }

    std::vector<std::string> calls;
};

// The client on the test's io context; the test plays the server on a listener of the server's
// radio and steps the context until what it waits for has happened.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::enableRfcommIncomingConnections(root_, true));
        auto listener = platform::RfcommListener::listen(io_.get_executor(), root_, kServerRadio, kServerChannel, 2);
        ASSERT_TRUE(listener);
        listener_ = std::move(*listener);
        client_ = Client::create(port_, Client::Options{io_.get_executor(), root_, kClientRadio, kHello,
                                                        std::chrono::milliseconds(20)});
    }
    void TearDown() override {
        client_->Disable();
        tests::settleIo(io_);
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
    // Accepts the client, greets it with the version and reads its hello.
    platform::RfcommSocket greetedClient(std::uint8_t version) {
        auto socket = acceptClient();
        auto hello = core::encodeServerHello(0x11, false);
        hello.back() = version;
        writeTo(socket, hello);
        EXPECT_EQ(readFrom(socket, kHelloFrame.size()), kHelloFrame);
        return socket;
    }
    bool waitFor(const std::function<bool()>& condition) {
        return tests::runIoUntil(io_, condition, std::chrono::seconds(30));
    }

    static constexpr core::ClientHello kHello{0xC0, 10, 0, 0, 1920, 1080};
    const core::Bytes kHelloFrame = tests::hex("FE 4E 31 08 00 C0 0A 00 00 80 07 38 04");

    tests::TempDir dir_;
    platform::Root root_{dir_.path()};
    asio::io_context io_;
    RecordingClientPort port_;
    std::unique_ptr<platform::RfcommListener> listener_;
    std::shared_ptr<Client> client_;
};

TEST_F(ClientTest, AnswersTheServersHelloWithItsOwn) {
    EXPECT_FALSE(client_->SendRfcommFrame(tests::hex("FE 4E B0")));
    client_->SelectServer(kServerRadio);
    client_->Enable();
    auto server = greetedClient(core::kSessionProtocolVersion);
    ASSERT_TRUE(waitFor([&] { return client_->connected(); }));
    EXPECT_EQ(port_.calls, (std::vector<std::string>{"link up"}));
    // Once connected its frames reach the server in order.
    EXPECT_TRUE(client_->SendRfcommFrame(tests::hex("FE 4E B8")));
    EXPECT_TRUE(client_->SendRfcommFrame(tests::hex("FE 4E B0")));
    EXPECT_EQ(readFrom(server, 6), tests::hex("FE 4E B8 FE 4E B0"));
}

TEST_F(ClientTest, IgnoresAHelloOfAnotherLengthAndClosesOnRefusal) {
    client_->SelectServer(kServerRadio);
    client_->Enable();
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
    client_->SelectServer(kServerRadio);
    client_->Enable();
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
    client_->SelectServer(kServerRadio);
    client_->Enable();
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
    client_->SelectServer(kServerRadio);
    client_->Enable();
    auto server = greetedClient(core::kSessionProtocolVersion);
    ASSERT_TRUE(waitFor([&] { return client_->connected(); }));
    client_->Disable();
    ASSERT_TRUE(waitFor([&] { return client_->state() == Client::State::Idle; }));
    EXPECT_FALSE(client_->connected());
    EXPECT_FALSE(client_->SendRfcommFrame(tests::hex("FE 4E B0")));
    std::array<std::uint8_t, 1> byte{};
    std::error_code ec;
    asio::read(server, asio::buffer(byte), ec);
    EXPECT_EQ(ec, asio::error::eof);
    // Enabled again it connects again.
    client_->Enable();
    greetedClient(core::kSessionProtocolVersion);
    EXPECT_EQ(port_.calls, (std::vector<std::string>{"link up", "link down", "link up"}));
}

TEST_F(ClientTest, SelectingAnotherServerMovesTheLink) {
    const core::RadioAddress other{0x21, 0x22, 0x23, 0x24, 0x25, 0x26};
    client_->SelectServer(kServerRadio);
    client_->Enable();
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

}  // namespace
