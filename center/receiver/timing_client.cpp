#include "center/receiver/timing_client.hpp"

#include "center/receiver/receiver_context.hpp"
#include "center/receiver/receiver_session.hpp"
#include "core/log.hpp"

#include <asio/post.hpp>

#include <chrono>

namespace Velmar::Http::Receiver {
namespace {

constexpr char kTimingClientArea[] = "receiver";

}  // namespace

std::int64_t TimingClient::systemMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::shared_ptr<TimingClient> TimingClient::create(std::shared_ptr<ReceiverSession> session, WallClock now) {
    return std::shared_ptr<TimingClient>(new TimingClient(std::move(session), std::move(now)));
}

TimingClient::TimingClient(std::shared_ptr<ReceiverSession> session, WallClock now)
    : RaopNtp(std::move(session)),
      strand_(asio::make_strand(session_->io)),
      interval_timer_(strand_),
      socket_(strand_),
      now_(std::move(now)) {}

bool TimingClient::Start(std::uint16_t sender_port, std::uint16_t& local_port) {
    const auto peer = session_->remote_endpoint.address();
    asio::ip::udp::socket socket(strand_);
    std::error_code error;
    socket.open(peer.is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), error);
    if (!error) socket.bind({session_->local_endpoint.address(), 0}, error);
    asio::ip::udp::endpoint bound;
    if (!error) bound = socket.local_endpoint(error);
    if (error) {
        core::log::warn(kTimingClientArea, "no timing socket for sender {}: {}", session_->peer_address, error.message());
        return false;
    }
    local_port = bound.port();
    asio::post(strand_, [self = shared_from_this(), socket = std::move(socket),
                         target = asio::ip::udp::endpoint(peer, sender_port)]() mutable {
        self->Begin(std::move(socket), target);
    });
    return true;
}

void TimingClient::PostStop() {
    asio::post(strand_, [self = shared_from_this()] { self->Stop(); });
}

std::int64_t TimingClient::ToLocalTime(std::int64_t sender_time) const {
    std::lock_guard lock(estimate_mutex_);
    return sender_time - estimate_.offset;
}

ClockEstimate TimingClient::estimate() const {
    std::lock_guard lock(estimate_mutex_);
    return estimate_;
}

void TimingClient::Begin(asio::ip::udp::socket socket, const asio::ip::udp::endpoint& target) {
    // A second Start of a running client leaves the first socket in charge.
    if (running_) return;
    running_ = true;
    socket_ = std::move(socket);
    target_ = target;
    estimator_.reset(now_());
    SendRequest();
}

void TimingClient::SendRequest() {
    // Replies that came while no receive was pending answer older requests; their times would
    // count the wait as network delay.
    std::error_code error;
    while (!error && socket_.available(error) > 0) socket_.receive_from(asio::buffer(reply_), reply_source_, 0, error);
    socket_.async_receive_from(asio::buffer(reply_), reply_source_,
                               [self = shared_from_this()](std::error_code e, std::size_t n) { self->OnReply(e, n); });
    writeTimingRequest(now_(), request_);
    // A lost request is made good by the next one.
    socket_.async_send_to(asio::buffer(request_), target_, [self = shared_from_this()](std::error_code, std::size_t) {});
    waiting_ = true;
    interval_timer_.expires_after(session_->context.settings.timing_interval);
    interval_timer_.async_wait([self = shared_from_this()](std::error_code e) { self->OnInterval(e); });
}

void TimingClient::OnInterval(std::error_code error) {
    if (error == asio::error::operation_aborted) {
        waiting_ = false;
        return;
    }
    if (!waiting_) return;
    waiting_ = false;
    if (!running_) return;
    std::error_code ignored;
    socket_.cancel(ignored);
    SendRequest();
}

void TimingClient::OnReply(std::error_code error, std::size_t length) {
    // Only the sender's address counts; its timing replies may leave from any port.
    if (!running_ || !socket_.is_open() || error || reply_source_.address() != target_.address()) return;
    const auto reply = readTimingReply({reply_.data(), length});
    if (!reply) return;
    const auto estimate = estimator_.add(now_(), *reply);
    std::lock_guard lock(estimate_mutex_);
    estimate_ = estimate;
}

void TimingClient::Stop() {
    if (!running_) return;
    if (waiting_) {
        waiting_ = false;
        interval_timer_.cancel();
    }
    std::error_code ignored;
    socket_.close(ignored);
    running_ = false;
}

}  // namespace Velmar::Http::Receiver
