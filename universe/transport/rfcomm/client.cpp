#include "universe/transport/rfcomm/client.hpp"

#include "core/log.hpp"

#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <algorithm>

namespace Velmar::Rfcomm {
namespace {

constexpr const char* kClientArea = "rfcomm-client";
// BT_MSG_SERVER_HELLO: focus flags, whether this PC holds the input, the server's protocol version.
constexpr std::size_t kServerHelloSize = 3, kServerHelloVersionOffset = 2;
// BT_MSG_FOCUS_IN: focus flags and the entry coordinate; BT_MSG_FOCUS_IN_UNPLACED and
// BT_MSG_FOCUS_OUT_WITH_CLIPBOARD: one byte.
constexpr std::size_t kFocusInSize = 3, kOneByteSize = 1;
constexpr std::uint8_t kHoldsInputBit = 0x01;
constexpr std::uint8_t kClipboardFlag = 0x20, kReleaseOnlyFlag = 0x40, kDragHeldFlag = 0x80;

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
        else if (self->state_ == State::Idle && self->enabled_) self->enableStep();
    });
}

void Client::EnableBluetoothIncoming() {
    asio::dispatch(options_.executor, [self = shared_from_this()] {
        // Without a Bluetooth stack there is no radio to connect from.
        if (self->final_ || self->options_.bluetooth == nullptr) return;
        self->enabled_ = true;
        if (self->state_ == State::Idle) self->enableStep();
    });
}

// Every start from idle goes through here: an enabled client that idled for want of a server
// switched the radio's incoming connections off again, and connects refused until they are on.
void Client::enableStep() {
    auto& bluetooth = *options_.bluetooth;
    const bool connectable = bluetooth.connectable();
    if (!saved_connectable_) saved_connectable_ = connectable;
    // Switched off first so that the switch on takes effect anew.
    if (connectable) (void)bluetooth.enableIncomingConnections(false);
    if (auto on = bluetooth.enableIncomingConnections(true); !on)
        core::log::warn(kClientArea, "incoming connections not switched on: {}", on.error().message());
    startStep();
}

void Client::PostDisable(bool final) {
    asio::dispatch(options_.executor, [self = shared_from_this(), final] {
        // The final disable is under way or done: it ends idle on its own, once.
        if (self->final_) return;
        self->final_ = final;
        self->enabled_ = false;
        switch (self->state_) {
        case State::Idle:
            self->idleStep();
            break;
        case State::Waiting:
            // The timer's completion, or the end of the service lookup, finds the state changed
            // and settles idle.
            self->state_ = State::Closing;
            self->timer_.cancel();
            break;
        case State::Connecting:
        case State::Connected:
            self->closeStep();
            break;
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

void Client::PostScreenSize(std::uint16_t width, std::uint16_t height) {
    asio::dispatch(options_.executor, [self = shared_from_this(), width, height] {
        auto& hello = self->options_.hello;
        if (hello.width == width && hello.height == height) return;
        hello.width = width;
        hello.height = height;
        if (self->connected_) self->SendRfcommFrame(core::encodeClientHello(hello));
    });
}

bool Client::connectCondition() const {
    return enabled_ && server_ && !core::isZero(*server_) && !core::isZero(options_.local_radio) && port_.mayConnect();
}

void Client::startStep() {
    if (!connectCondition()) {
        idleStep();
        return;
    }
    state_ = State::Waiting;
    refreshServiceRecords();
}

void Client::refreshServiceRecords() {
    // The lookups wait for the radio: they run off the executor.
    asio::post(options_.lookup_executor, [self = shared_from_this(), server = *server_] {
        auto& bluetooth = *self->options_.bluetooth;
        // Only the refreshed cache counts: the answers themselves are not needed.
        (void)bluetooth.sdpHasClass(server, self->options_.service_class, true);
        (void)bluetooth.sdpHasClass(server, self->options_.hid_service_class, true);
        asio::post(self->options_.executor, [self, server] {
            if (!self->connectCondition()) self->idleStep();
            else if (self->server_ == server) self->Connect();
            else self->startStep();
        });
    });
}

void Client::idleStep() {
    state_ = State::Idle;
    if (saved_connectable_ == false) (void)options_.bluetooth->enableIncomingConnections(false);
    if (final_) port_.clientFinished();
}

void Client::Connect() {
    state_ = State::Connecting;
    // A connect by service class: the stack finds the channel in the server's service record.
    const auto channel = options_.bluetooth->rfcommChannel(*server_, options_.service_class);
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
    // A fixed frame acts only at its exact length: the buffer behind a shorter one still holds an
    // older frame's bytes.
    const auto& payload = frame.payload;
    switch (frame.type) {
    case core::BT_MSG_SERVER_HELLO:
        return payload.size() == kServerHelloSize && onServerHello(payload);
    case core::BT_MSG_FOCUS_IN:
        if (payload.size() != kFocusInSize) return false;
        applyFocusFlags(payload[0]);
        port_.takeInput(core::loadLe16(payload.data() + 1), (payload[0] & kDragHeldFlag) != 0, true);
        return false;
    case core::BT_MSG_FOCUS_IN_UNPLACED:
        if (payload.size() != kOneByteSize) return false;
        applyFocusFlags(payload[0]);
        if (payload[0] & kReleaseOnlyFlag) port_.releaseClip();
        else port_.takeInput(std::nullopt, (payload[0] & kDragHeldFlag) != 0, false);
        return false;
    case core::BT_MSG_FOCUS_OUT_WITH_CLIPBOARD:
        return payload.size() == kOneByteSize && onFocusOut(payload);
    case core::BT_MSG_CLIPBOARD_TO_CLIENT:
        if (clipboard_allowed_ && !payload.empty()) port_.applyServerClipboardText(payload);
        return false;
    case core::BT_MSG_RETURN_REFUSED:
        port_.returnRefused();
        return false;
    case core::BT_MSG_SWITCH_ACK:
        port_.switchAcknowledged();
        return false;
    case core::BT_MSG_REFUSE:
        return true;
    default:
        if (options_.exchange) options_.exchange->frame(*server_, frame);
        return false;
    }
}

void Client::applyFocusFlags(std::uint8_t flags) {
    clipboard_allowed_ = (flags & kClipboardFlag) != 0;
    port_.applyFocusFlags(flags);
}

bool Client::onServerHello(core::ByteView payload) {
    port_.sessionLinkChanged(true);
    const bool input_here = port_.inputHere();
    if (!input_here) applyFocusFlags(payload[0]);
    if (!SendRfcommFrame(core::encodeClientHello(options_.hello))) return true;
    if (payload[kServerHelloVersionOffset] != core::kSessionProtocolVersion && !version_warning_sent_) {
        core::log::warn(kClientArea, "server speaks protocol version {}", payload[kServerHelloVersionOffset]);
        port_.reportVersionMismatch();
        version_warning_sent_ = true;
    }
    // The server says this PC holds the input: it takes it where the cursor is.
    if (!input_here && (payload[1] & kHoldsInputBit)) port_.takeInput(std::nullopt, false, true);
    if (options_.exchange) options_.exchange->serverHello(*server_);
    return false;
}

bool Client::onFocusOut(core::ByteView payload) {
    port_.leaveInput(payload[0] != 0);
    if (!clipboard_allowed_) return false;
    const bool sent = port_.sendKeptClipboardText([this](core::ByteView text) {
        const auto frame = core::encodeSessionFrame(core::SessionDirection::ToServer, core::BT_MSG_CLIPBOARD_TO_SERVER, text);
        return frame && SendRfcommFrame(*frame);
    });
    return !sent;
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
        idleStep();
        return;
    }
    state_ = State::Waiting;
    timer_.expires_after(options_.reconnect_wait);
    timer_.async_wait([self = shared_from_this()](std::error_code) {
        // Closing: a disable came while the timer ran (its cancel may come too late to abort it);
        // the start step settles idle, or connects when enabled again since.
        if (self->state_ == State::Waiting || self->state_ == State::Closing) self->startStep();
    });
}

}  // namespace Velmar::Rfcomm
