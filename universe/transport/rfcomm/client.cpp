#include "universe/transport/rfcomm/client.hpp"

#include "core/log.hpp"

#include <asio/dispatch.hpp>
#include <asio/write.hpp>

#include <algorithm>

namespace Velmar::Rfcomm {
namespace {

constexpr const char* kClientArea = "rfcomm-client";
// BT_MSG_SERVER_HELLO: focus flags, whether this PC holds the input, the server's protocol version.
constexpr std::size_t kServerHelloSize = 3, kServerHelloVersionOffset = 2;

}  // namespace

std::shared_ptr<Client> Client::create(ClientPort& port, Options options) {
    return std::shared_ptr<Client>(new Client(port, std::move(options)));
}

Client::Client(ClientPort& port, Options options)
    : port_(port), options_(std::move(options)), timer_(options_.executor) {}

void Client::SelectServer(const core::RadioAddress& server) {
    asio::dispatch(options_.executor, [self = shared_from_this(), server] {
        if (self->server_ == server) return;
        self->server_ = server;
        if (self->state_ == State::Connecting || self->state_ == State::Connected) self->closeStep();
        else if (self->state_ == State::Idle) self->startStep();
    });
}

void Client::Enable() {
    asio::dispatch(options_.executor, [self = shared_from_this()] {
        self->enabled_ = true;
        if (self->state_ == State::Idle) self->startStep();
    });
}

void Client::Disable() {
    asio::dispatch(options_.executor, [self = shared_from_this()] {
        self->enabled_ = false;
        switch (self->state_) {
        case State::Waiting:
            // The timer's completion finds the state changed and settles idle.
            self->state_ = State::Closing;
            self->timer_.cancel();
            break;
        case State::Connecting:
        case State::Connected:
            self->closeStep();
            break;
        case State::Idle:
        case State::Closing:
            break;
        }
    });
}

void Client::CloseAndReconnect() {
    asio::dispatch(options_.executor, [self = shared_from_this()] { self->closeStep(); });
}

void Client::ClearVersionWarning() {
    asio::dispatch(options_.executor, [self = shared_from_this()] { self->version_warning_sent_ = false; });
}

bool Client::connectCondition() const {
    return enabled_ && server_ && options_.local_radio != core::RadioAddress{};
}

void Client::startStep() {
    if (!connectCondition()) {
        state_ = State::Idle;
        return;
    }
    Connect();
}

void Client::Connect() {
    state_ = State::Connecting;
    const auto channel = port_.sessionChannel(*server_);
    if (!channel) {
        core::log::info(kClientArea, "{} offers no session service", core::addressText(*server_));
        closeStep();
        return;
    }
    auto socket = platform::connectRfcomm(options_.executor, options_.root, options_.local_radio,
                                          platform::RfcommEndpoint{*server_, {}, *channel});
    if (!socket) {
        core::log::info(kClientArea, "connect to {} failed: {}", core::addressText(*server_), socket.error().message());
        closeStep();
        return;
    }
    socket_.emplace(std::move(*socket));
    state_ = State::Connected;
    connected_ = true;
    receiver_.emplace(core::SessionDirection::ToClient);
    for (auto& buffer : read_buffers_) buffer.resize(kReadSize);
    read_count_ = 0;
    if (options_.exchange) options_.exchange->connected();
    core::log::info(kClientArea, "connected to {}", core::addressText(*server_));
    doRead();
}

void Client::doRead() {
    const std::size_t index = read_count_ & 1;
    reading_ = true;
    socket_->async_read_some(asio::buffer(read_buffers_[index]),
                             [self = shared_from_this(), index](std::error_code ec, std::size_t n) {
                                 self->onRead(ec, n, index);
                             });
}

void Client::onRead(std::error_code ec, std::size_t n, std::size_t buffer) {
    reading_ = false;
    ++read_count_;
    if (ec || state_ != State::Connected) {
        if (ec && ec != asio::error::eof && ec != asio::error::operation_aborted)
            core::log::warn(kClientArea, "read failed: {}", ec.message());
        closeStep();
        return;
    }
    doRead();
    const auto bytes = core::ByteView(read_buffers_[buffer]).first(n);
    if (receiver_->feed(bytes, [this](const core::SessionFrame& frame) { return Dispatch(frame); })) closeStep();
}

bool Client::Dispatch(const core::SessionFrame& frame) {
    switch (frame.type) {
    case core::BT_MSG_SERVER_HELLO:
        return onServerHello(frame.payload);
    case core::BT_MSG_REFUSE:
        return true;
    default:
        if (options_.exchange) options_.exchange->frame(*server_, frame);
        return false;
    }
}

bool Client::onServerHello(core::ByteView payload) {
    // A fixed frame acts only at its exact length: the buffer behind a shorter one still holds an
    // older frame's bytes.
    if (payload.size() != kServerHelloSize) return false;
    port_.sessionLinkChanged(true);
    if (!SendRfcommFrame(core::encodeClientHello(options_.hello))) return true;
    if (payload[kServerHelloVersionOffset] != core::kSessionProtocolVersion && !version_warning_sent_) {
        core::log::warn(kClientArea, "server speaks protocol version {}", payload[kServerHelloVersionOffset]);
        port_.reportVersionMismatch();
        version_warning_sent_ = true;
    }
    if (options_.exchange) options_.exchange->serverHello(*server_);
    return false;
}

bool Client::SendRfcommFrame(core::ByteView frame) {
    if (frame.empty() || !connected_) return false;
    asio::dispatch(options_.executor, [self = shared_from_this(), copy = core::Bytes(frame.begin(), frame.end())]() mutable {
        self->queue(std::move(copy));
    });
    return true;
}

void Client::queue(core::Bytes frame) {
    if (state_ != State::Connected) return;
    send_queue_.push_back(std::move(frame));
    if (!writing_) StartWrite();
}

void Client::StartWrite() {
    writing_ = true;
    asio::async_write(*socket_, asio::buffer(send_queue_.front()), [self = shared_from_this()](std::error_code ec, std::size_t) {
        self->writing_ = false;
        if (ec || self->state_ != State::Connected) {
            if (ec && ec != asio::error::operation_aborted) core::log::warn(kClientArea, "write failed: {}", ec.message());
            self->closeStep();
            return;
        }
        self->send_queue_.pop_front();
        if (!self->send_queue_.empty()) self->StartWrite();
    });
}

void Client::closeStep() {
    if (state_ == State::Idle || state_ == State::Waiting) return;
    if (state_ == State::Connected) {
        connected_ = false;
        port_.sessionLinkChanged(false);
    }
    state_ = State::Closing;
    std::error_code ignored;
    if (socket_) socket_->cancel(ignored);
    // A pending read or write completes aborted and runs this step again.
    if (reading_ || writing_) return;
    receiver_.reset();
    if (socket_) socket_->close(ignored);
    socket_.reset();
    for (auto& buffer : read_buffers_) core::Bytes().swap(buffer);
    send_queue_.clear();
    if (!connectCondition()) {
        state_ = State::Idle;
        return;
    }
    state_ = State::Waiting;
    timer_.expires_after(options_.reconnect_wait);
    timer_.async_wait([self = shared_from_this()](std::error_code ec) {
        // Cancelled by a disable: the start step settles idle, or connects when enabled again since.
        if (self->state_ == State::Waiting || (ec && self->state_ == State::Closing)) self->startStep();
    });
}

}  // namespace Velmar::Rfcomm
