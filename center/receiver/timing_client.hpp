#pragma once

#include "center/receiver/clock_estimator.hpp"
#include "center/receiver/session_streams.hpp"
#include "center/receiver/timing_packet.hpp"

#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace Velmar::Http::Receiver {

// A sender session's timing client: asks the sender's timing port for its time at every timing
// interval, replies or not, and keeps the estimate of the sender's clock against the local one.
// Start and PostStop run on the caller's strand and only post; everything else runs on the
// client's own strand, and the estimate is read from any thread under its mutex. Pending
// handlers hold the client; it goes once stopped and idle.
class TimingClient final : public RaopNtp, public std::enable_shared_from_this<TimingClient> {
public:
    // The local time in microseconds since 1970.
    using WallClock = std::function<std::int64_t()>;
    static std::int64_t systemMicros();

    static std::shared_ptr<TimingClient> create(std::shared_ptr<ReceiverSession> session, WallClock now = systemMicros);

    // Binds a UDP socket on the session's local address; false, with the socket closed, when
    // that fails.
    bool Start(std::uint16_t sender_port, std::uint16_t& local_port) override;
    void PostStop() override;
    std::int64_t ToLocalTime(std::int64_t sender_time) const override;
    ClockEstimate estimate() const;

private:
    TimingClient(std::shared_ptr<ReceiverSession> session, WallClock now);

    void Begin(asio::ip::udp::socket socket, const asio::ip::udp::endpoint& target);
    void SendRequest();
    void OnInterval(std::error_code error);
    void OnReply(std::error_code error, std::size_t length);
    void Stop();

    asio::strand<asio::any_io_executor> strand_;
    asio::steady_timer interval_timer_;
    asio::ip::udp::socket socket_;
    asio::ip::udp::endpoint target_;
    asio::ip::udp::endpoint reply_source_;
    WallClock now_;
    ClockEstimator estimator_;
    // Larger than a reply, so that a longer one still counts by its first 32 bytes.
    std::array<std::uint8_t, 128> reply_{};
    std::array<std::uint8_t, TimingPacket::kSize> request_{};
    bool running_ = false;
    // A request is out and the interval timer runs for it.
    bool waiting_ = false;

    mutable std::mutex estimate_mutex_;
    ClockEstimate estimate_;
};

}  // namespace Velmar::Http::Receiver
