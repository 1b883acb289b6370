#include "platform/rfcomm.hpp"

#include "tests/support/hex.hpp"
#include "tests/support/io_steps.hpp"
#include "tests/support/temp_dir.hpp"

#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <optional>

namespace {

using platform::RfcommEndpoint;

const core::RadioAddress kServerRadio{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
const core::RadioAddress kPhone{0x66, 0x55, 0x44, 0x33, 0x22, 0x11};

// SOCKADDR_BTH fixtures written field by field: family 32, the address least significant byte
// first in 8 bytes, the service class GUID bytes, the channel.
TEST(RfcommEndpointTest, ReadsAndWritesSockaddrBth) {
    struct Case {
        const char* name;
        RfcommEndpoint endpoint;
        const char* bytes;
    };
    const Case cases[] = {
        {"by channel", {kPhone, {}, 4}, "2000 665544332211 0000 00000000000000000000000000000000 04000000"},
        {"by service class",
         {kServerRadio, {0xCF, 0xF9, 0xFA, 0x42, 0xE5, 0x61, 0xC1, 0x44, 0xA3, 0x45, 0x56, 0x6A, 0x8C, 0xE2, 0x37, 0x6D}, 0},
         "2000 010203040506 0000 CFF9FA42E561C144A345566A8CE2376D 00000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<std::uint8_t, RfcommEndpoint::kSize> written{};
        platform::writeRfcommEndpoint(c.endpoint, written);
        EXPECT_EQ(tests::bytesOf(written), tests::hex(c.bytes));
        EXPECT_EQ(*platform::readRfcommEndpoint(tests::hex(c.bytes)), c.endpoint);
    }
}

TEST(RfcommEndpointTest, RefusesWrongSizesAndFamilies) {
    const core::Bytes good = tests::hex("2000 665544332211 0000 00000000000000000000000000000000 04000000");
    core::Bytes resized = good;
    resized.resize(128);
    EXPECT_TRUE(platform::readRfcommEndpoint(resized));
    resized.resize(129);
    EXPECT_EQ(platform::readRfcommEndpoint(resized).error().code, std::errc::invalid_argument);
    EXPECT_EQ(platform::readRfcommEndpoint(core::ByteView(good).first(29)).error().code, std::errc::message_size);
    core::Bytes inet = good;
    inet[0] = 2;
    EXPECT_EQ(platform::readRfcommEndpoint(inet).error().code, std::errc::address_family_not_supported);
}

class RfcommSocketTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(platform::enableRfcommIncomingConnections(root_, true)); }

    tests::TempDir dir_;
    platform::Root root_{dir_.path()};
    asio::io_context io_;
};

TEST_F(RfcommSocketTest, AcceptNamesTheConnectingRadio) {
    auto listener = platform::RfcommListener::listen(io_.get_executor(), root_, kServerRadio, 4, 2);
    ASSERT_TRUE(listener) << listener.error().context;
    std::optional<RfcommEndpoint> peer;
    std::optional<platform::RfcommSocket> accepted;
    (*listener)->asyncAccept([&](std::error_code ec, platform::RfcommSocket socket, RfcommEndpoint endpoint) {
        ASSERT_FALSE(ec) << ec.message();
        peer = endpoint;
        accepted.emplace(std::move(socket));
    });
    auto client = platform::connectRfcomm(io_.get_executor(), root_, kPhone, RfcommEndpoint{kServerRadio, {}, 4});
    ASSERT_TRUE(client) << client.error().context;
    ASSERT_TRUE(tests::runIoUntil(io_, [&] { return peer.has_value(); }));
    EXPECT_EQ(peer->address, kPhone);
    // The link carries bytes both ways once the endpoint is read.
    const std::uint8_t hello[] = {0xFE, 0x4E, 0xB0};
    asio::write(*client, asio::buffer(hello));
    std::array<std::uint8_t, 3> got{};
    asio::read(*accepted, asio::buffer(got));
    EXPECT_EQ(tests::bytesOf(got), tests::hex("FE 4E B0"));
}

TEST_F(RfcommSocketTest, ChannelIsHeldUntilClosed) {
    auto first = platform::RfcommListener::listen(io_.get_executor(), root_, kServerRadio, 1, 2);
    ASSERT_TRUE(first);
    auto second = platform::RfcommListener::listen(io_.get_executor(), root_, kServerRadio, 1, 2);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, std::errc::address_in_use);
    // Another radio's channel 1 is its own.
    EXPECT_TRUE(platform::RfcommListener::listen(io_.get_executor(), root_, kPhone, 1, 2));
    std::optional<std::error_code> aborted;
    (*first)->asyncAccept([&](std::error_code ec, platform::RfcommSocket, RfcommEndpoint) { aborted = ec; });
    (*first)->close();
    ASSERT_TRUE(tests::runIoUntil(io_, [&] { return aborted.has_value(); }));
    EXPECT_EQ(*aborted, asio::error::operation_aborted);
    EXPECT_TRUE(platform::RfcommListener::listen(io_.get_executor(), root_, kServerRadio, 1, 2));
}

TEST_F(RfcommSocketTest, ConnectWithoutListenerIsRefused) {
    const RfcommEndpoint cases[] = {{kServerRadio, {}, 5}, {kServerRadio, {}, 0}, {kServerRadio, {}, 31}};
    for (const auto& to : cases) {
        SCOPED_TRACE(to.channel);
        EXPECT_FALSE(platform::connectRfcomm(io_.get_executor(), root_, kPhone, to));
    }
    EXPECT_EQ(platform::connectRfcomm(io_.get_executor(), root_, kPhone, cases[0]).error().code,
              std::errc::connection_refused);
}

TEST_F(RfcommSocketTest, RadioWithIncomingConnectionsOffRefuses) {
    auto listener = platform::RfcommListener::listen(io_.get_executor(), root_, kServerRadio, 4, 2);
    ASSERT_TRUE(listener);
    ASSERT_TRUE(platform::enableRfcommIncomingConnections(root_, false));
    EXPECT_FALSE(platform::rfcommIncomingConnections(root_));
    const auto refused = platform::connectRfcomm(io_.get_executor(), root_, kPhone, {kServerRadio, {}, 4});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, std::errc::connection_refused);
    ASSERT_TRUE(platform::enableRfcommIncomingConnections(root_, true));
    EXPECT_TRUE(platform::rfcommIncomingConnections(root_));
    EXPECT_TRUE(platform::connectRfcomm(io_.get_executor(), root_, kPhone, {kServerRadio, {}, 4}));
}

}  // namespace
