#include "center/receiver/timing_client.hpp"

#include "center/receiver/receiver_context.hpp"
#include "center/receiver/receiver_session.hpp"
#include "tests/support/io_steps.hpp"

#include <asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace Velmar::Http::Receiver;

constexpr std::int64_t kLocalStart = 1'700'000'000'000'000;

// The sender's side of the exchange: a UDP socket that takes the client's requests and answers
// what the test tells it to.
class ScriptedTimingPeer {
public:
    ScriptedTimingPeer(asio::io_context& io, const char* address) : socket_(io, {asio::ip::make_address(address), 0}) {}

    std::uint16_t port() const { return socket_.local_endpoint().port(); }

    // Starts waiting for the next request.
    void expectRequest() {
        received_ = false;
        socket_.async_receive_from(asio::buffer(request_), client_, [this](std::error_code error, std::size_t n) {
            received_ = !error && n == TimingPacket::kSize;
        });
    }
    bool received() const { return received_; }
    const std::array<std::uint8_t, 64>& request() const { return request_; }
    const asio::ip::udp::endpoint& client() const { return client_; }

    // A reply in microseconds since 1970, sent to `to`.
    void reply(const asio::ip::udp::endpoint& to, std::int64_t origin, std::int64_t receive, std::int64_t transmit) {
        std::array<std::uint8_t, TimingPacket::kSize> datagram{};
        datagram[0] = 0x80;
        datagram[1] = 0xD3;
        const auto put = [&](std::size_t offset, std::int64_t micros) {
            const auto ntp = unixMicrosToNtp(micros);
            for (int i = 0; i < 8; ++i) datagram[offset + i] = static_cast<std::uint8_t>(ntp >> (56 - 8 * i));
        };
        put(TimingPacket::kOriginOffset, origin);
        put(TimingPacket::kReceiveOffset, receive);
        put(TimingPacket::kTransmitOffset, transmit);
        socket_.send_to(asio::buffer(datagram), to);
    }

private:
    asio::ip::udp::socket socket_;
    asio::ip::udp::endpoint client_;
    std::array<std::uint8_t, 64> request_{};
    bool received_ = false;
};

class TimingClientTest : public testing::Test {
protected:
    TimingClientTest() : strand_(asio::make_strand(io_)), context_(io_, strand_) {
        const auto loopback = asio::ip::make_address("127.0.0.1");
        session_ = std::make_shared<ReceiverSession>(context_, io_, asio::ip::tcp::endpoint(loopback, 7000),
                                                     asio::ip::tcp::endpoint(loopback, 50000), "127.0.0.1", -1);
        client_ = TimingClient::create(session_, [this] { return now_.load(); });
    }
    ~TimingClientTest() override {
        client_->PostStop();
        client_.reset();
        tests::settleIo(io_);
        session_->Release();
    }

    // Starts the client against the peer; the first request has come.
    void start() {
        peer_.expectRequest();
        std::uint16_t local_port = 0;
        ASSERT_TRUE(client_->Start(peer_.port(), local_port));
        ASSERT_NE(local_port, 0);
        ASSERT_TRUE(tests::runIoUntil(io_, [&] { return peer_.received(); }));
        EXPECT_EQ(peer_.client().port(), local_port);
    }

    asio::io_context io_;
    asio::strand<asio::any_io_executor> strand_;
    ReceiverContext context_;
    std::shared_ptr<ReceiverSession> session_;
    std::atomic<std::int64_t> now_{kLocalStart};
    std::shared_ptr<TimingClient> client_;
    ScriptedTimingPeer peer_{io_, "127.0.0.1"};
};

TEST_F(TimingClientTest, RequestCarriesTheLocalTimeAndAReplySetsTheOffset) {
    start();
    const auto& request = peer_.request();
    EXPECT_EQ((std::vector<std::uint8_t>(request.begin(), request.begin() + 4)), (std::vector<std::uint8_t>{0x80, 0xD2, 0x00, 0x07}));
    std::array<std::uint8_t, TimingPacket::kSize> expected{};
    writeTimingRequest(kLocalStart, expected);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), request.begin()));
    EXPECT_EQ(client_->ToLocalTime(123), 123);

    // The sender's clock is 2 s ahead; 312.5 ms out, 15.625 ms to answer, 62.5 ms back (steps of
    // 1/64 s, which the NTP fraction holds exactly).
    now_ = kLocalStart + 390'625;
    peer_.reply(peer_.client(), kLocalStart, kLocalStart + 312'500 + 2'000'000, kLocalStart + 328'125 + 2'000'000);
    ASSERT_TRUE(tests::runIoUntil(io_, [&] { return client_->estimate().offset != 0; }));
    const auto estimate = client_->estimate();
    EXPECT_EQ(estimate.offset, 2'125'000);
    EXPECT_EQ(estimate.delay, ClockEstimator::kStartDelay);
    EXPECT_EQ(client_->ToLocalTime(kLocalStart + 5'000'000), kLocalStart + 2'875'000);
}

// Only the sender's address counts, not its port: a reply from elsewhere is dropped, and with it
// the wait for this request's reply.
TEST_F(TimingClientTest, ReplyFromAnotherAddressIsIgnoredFromAnotherPortUsed) {
    context_.settings.timing_interval = std::chrono::milliseconds(1000);
    ScriptedTimingPeer stranger(io_, "127.0.0.2");
    ScriptedTimingPeer other_port(io_, "127.0.0.1");
    start();
    const auto client = peer_.client();
    peer_.expectRequest();
    stranger.reply(client, kLocalStart, kLocalStart + 1'000'000, kLocalStart + 1'000'000);
    ASSERT_TRUE(tests::runIoUntil(io_, [&] { return peer_.received(); }));
    EXPECT_EQ(client_->estimate().offset, 0);

    other_port.reply(client, kLocalStart, kLocalStart + 1'000'000, kLocalStart + 1'000'000);
    ASSERT_TRUE(tests::runIoUntil(io_, [&] { return client_->estimate().offset != 0; }));
    EXPECT_EQ(client_->estimate().offset, 1'000'000);
}

// A request goes out every interval whether or not replies come, each with its own time.
TEST_F(TimingClientTest, RequestsGoOutEveryIntervalWithoutReplies) {
    context_.settings.timing_interval = std::chrono::milliseconds(20);
    start();
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        now_ = kLocalStart + i * 3'000'000;
        peer_.expectRequest();
        ASSERT_TRUE(tests::runIoUntil(io_, [&] { return peer_.received(); }));
        std::array<std::uint8_t, TimingPacket::kSize> expected{};
        writeTimingRequest(now_, expected);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), peer_.request().begin()));
    }
}

TEST_F(TimingClientTest, StartFailsWhenNoSocketCanBeBound) {
    // An address of no interface here: the bind fails.
    auto session = std::make_shared<ReceiverSession>(context_, io_, asio::ip::tcp::endpoint(asio::ip::make_address("192.0.2.1"), 7000),
                                                     asio::ip::tcp::endpoint(asio::ip::make_address("192.0.2.2"), 50000),
                                                     "192.0.2.2", -1);
    auto client = TimingClient::create(session);
    std::uint16_t local_port = 0;
    EXPECT_FALSE(client->Start(6000, local_port));
    client.reset();
    session->Release();
}

}  // namespace
