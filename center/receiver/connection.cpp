#include "center/receiver/connection.hpp"

#include "center/receiver/connection_registry.hpp"
#include "center/receiver/receiver_context.hpp"
#include "center/receiver/receiver_session.hpp"
#include "center/receiver/stream.hpp"
#include "core/log.hpp"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <utility>

namespace Velmar::Http::Receiver {
namespace {

constexpr char kArea[] = "receiver";

}  // namespace

void Connection::Accept(ReceiverContext& context, std::unique_ptr<TlsStream> stream, asio::io_context& io,
                        ConnectionRegistry& registry) {
    registry.Register(std::shared_ptr<Connection>(new Connection(context, std::move(stream), io, registry)));
}

Connection::Connection(ReceiverContext& context, std::unique_ptr<TlsStream> stream, asio::io_context& io,
                       ConnectionRegistry& registry)
    : context_(context),
      io_(io),
      registry_(registry),
      stream_(std::move(stream)),
      strand_(io.get_executor()),
      read_timer_(io),
      write_timer_(io),
      heartbeat_timer_(io) {}

Connection::~Connection() {
    ReleaseDeviceSession();
    registry_.Destroyed(*this);
}

void Connection::PostStart() {
    asio::post(strand_, [self = shared_from_this()] { self->Start(); });
}

void Connection::PostClose() {
    asio::post(strand_, [self = shared_from_this()] { self->Close(); });
}

void Connection::sendToMainWindow(platform::ui::UINT message, platform::ui::WParam wparam,
                                  platform::ui::LParam lparam) {
    if (context_.send_to_main_window) context_.send_to_main_window(message, wparam, lparam);
}

template <class Handler>
auto Connection::guarded(asio::steady_timer& timer, Handler handler) {
    return asio::bind_executor(strand_, [this, self = shared_from_this(), &timer, handler = std::move(handler)](
                                            const std::error_code& error, std::size_t bytes = 0) mutable {
        timer.cancel();
        if (closed_) return;
        if (error) {
            Close();
            return;
        }
        handler(bytes);
    });
}

void Connection::ArmDeadline(asio::steady_timer& timer) {
    timer.expires_after(context_.settings.io_deadline);
    timer.async_wait(asio::bind_executor(strand_, [this, self = shared_from_this(), &timer](const std::error_code& error) {
        // A wait that completed while its operation did too must not close the connection after
        // the next operation re-armed the timer.
        if (error || closed_ || timer.expiry() > asio::steady_timer::clock_type::now()) return;
        core::log::debug(kArea, "peer {} silent past the deadline", peer_address_);
        Close();
    }));
}

void Connection::Start() {
    if (closed_) return;
    std::error_code error;
    remote_endpoint_ = socket().remote_endpoint(error);
    if (error) {
        Close();
        return;
    }
    peer_address_ = remote_endpoint_.address().to_string();
    Classify();
    if (peer_class_.device_type == kStreamingDeviceType) {
        // A device that never completes its handshake would otherwise hold the connection for good.
        ArmDeadline(read_timer_);
        stream_->async_handshake(asio::ssl::stream_base::server,
                                 guarded(read_timer_, [this](std::size_t) { StartClientDeviceStream(); }));
        return;
    }
    if (!context_.read_requests) {
        Close();
        return;
    }
    context_.read_requests(shared_from_this());
}

void Connection::Classify() {
    if (!context_.neighbours) return;
    auto address = remote_endpoint_.address();
    if (address.is_v6()) {
        auto v6 = address.to_v6();
        v6.scope_id(0);
        address = v6;
    }
    const auto luid = context_.adapter_luid.load();
    auto mac = context_.neighbours->lookup(address, luid);
    if (!mac) mac = context_.neighbours->resolve(address, luid, context_.settings.resolve_wait);
    if (!mac) return;  // served as a sender
    sendToMainWindow(WM_VELMAR_CLASSIFY_PEER, reinterpret_cast<platform::ui::WParam>(&peer_class_),
                     reinterpret_cast<platform::ui::LParam>(mac->data()));
}

void Connection::StartClientDeviceStream() {
    std::error_code ignored;
    device_session_.reset(new ReceiverSession{context_, io_, socket().local_endpoint(ignored), remote_endpoint_,
                                              peer_address_, peer_class_.device_slot, nullptr, nullptr});
    const auto session = reinterpret_cast<platform::ui::LParam>(device_session_.get());
    sendToMainWindow(WM_VELMAR_MIRROR_CREATE, 0, session);
    if (!device_session_->mirror_window) {
        device_session_.reset();
        Close();
        return;
    }
    if (context_.make_stream) device_session_->stream = context_.make_stream(*device_session_);
    std::uint8_t started = 0;
    if (device_session_->stream) sendToMainWindow(WM_VELMAR_MIRROR_START, reinterpret_cast<platform::ui::WParam>(&started), session);
    if (started == 0) {
        ReleaseDeviceSession();
        Close();
        return;
    }
    device_session_->stream->OpenVideoDecoder();
    device_session_->stream->StartVideo();
    for (auto& buffer : frame_buffers_) buffer.resize(std::max(buffer.size(), kInitialFrameBufferSize));
    frame_counter_ = 0;
    pending_length_ = 0;
    ReadFrameHeader();
    keep_alive_pending_ = false;
    ArmHeartbeat();
}

void Connection::ReleaseDeviceSession() {
    if (!device_session_) return;
    sendToMainWindow(WM_VELMAR_MIRROR_DESTROY, 0, reinterpret_cast<platform::ui::LParam>(device_session_.get()));
    device_session_->stream.reset();
    device_session_.reset();
}

void Connection::ReadFrameHeader() {
    ArmDeadline(read_timer_);
    asio::async_read(*stream_, asio::buffer(frame_header_),
                     guarded(read_timer_, [this](std::size_t) { OnFrameHeader(); }));
}

void Connection::OnFrameHeader() {
    const auto header = readClientDeviceFrameHeader(frame_header_);
    frame_timestamp_ = header.timestamp;
    const std::uint32_t limit = context_.settings.max_frame_length;
    if (header.length > limit) {
        core::log::warn(kArea, "device {} sent a frame of {} bytes, above {}", peer_address_, header.length, limit);
        Close();
        return;
    }
    if (header.length != 0) {
        const auto size = std::min<std::size_t>(grownFrameBufferSize(frame_buffers_[0].size(), header.length), limit);
        for (auto& buffer : frame_buffers_)
            if (buffer.size() < size) buffer.resize(size);
        ReadFrameBody(header.codecConfiguration(), header.length);
    } else {
        ReadFrameHeader();
    }
    if (pending_length_ != 0) {
        const auto& body = frame_buffers_[frame_counter_ % 2 == 1 ? 0 : 1];
        const std::int64_t timestamp =
            pending_codec_configuration_ ? CODEC_CONFIG_TIMESTAMP : static_cast<std::int64_t>(pending_timestamp_);
        device_session_->stream->PushVideoPacket(timestamp, body.data(), pending_length_);
        pending_length_ = 0;
    }
}

void Connection::ReadFrameBody(bool codec_configuration, std::uint32_t length) {
    ArmDeadline(read_timer_);
    auto& body = frame_buffers_[frame_counter_ % 2 == 1 ? 1 : 0];
    asio::async_read(*stream_, asio::buffer(body.data(), length),
                     guarded(read_timer_, [this, codec_configuration](std::size_t bytes) {
                         ReadFrameHeader();
                         ++frame_counter_;
                         pending_length_ = static_cast<std::uint32_t>(bytes);
                         pending_codec_configuration_ = codec_configuration;
                         pending_timestamp_ = frame_timestamp_;
                     }));
}

void Connection::ArmHeartbeat() {
    heartbeat_armed_ = true;
    heartbeat_timer_.expires_after(context_.settings.keep_alive_interval);
    heartbeat_timer_.async_wait(asio::bind_executor(
        strand_, [this, self = shared_from_this()](const std::error_code& error) { OnHeartbeat(error); }));
}

void Connection::OnHeartbeat(const std::error_code& error) {
    const bool armed = std::exchange(heartbeat_armed_, false);
    if (error || !armed || closed_) return;
    if (!keep_alive_pending_) {
        keep_alive_pending_ = true;
        // The byte goes out at once rather than waiting for data that never comes.
        std::error_code ignored;
        socket().set_option(asio::ip::tcp::no_delay(true), ignored);
        asio::async_write(*stream_, asio::buffer(&kKeepAliveByte, 1),
                          asio::bind_executor(strand_, [this, self = shared_from_this()](const std::error_code&, std::size_t) {
                              // A dead peer is found by the read deadline, not here.
                              std::error_code ignored;
                              if (socket().is_open()) socket().set_option(asio::ip::tcp::no_delay(false), ignored);
                              keep_alive_pending_ = false;
                          }));
    }
    ArmHeartbeat();
}

void Connection::ReadLine(Continuation continuation) {
    ArmDeadline(read_timer_);
    asio::async_read_until(socket(), request_buffer_, "\r\n", guarded(read_timer_, std::move(continuation)));
}

void Connection::ReadBody(std::size_t count, Continuation continuation) {
    ArmDeadline(read_timer_);
    asio::async_read(socket(), request_buffer_, asio::transfer_exactly(count),
                     guarded(read_timer_, std::move(continuation)));
}

void Connection::Write(std::string bytes, Continuation continuation) {
    write_bytes_ = std::move(bytes);
    ArmDeadline(write_timer_);
    asio::async_write(socket(), asio::buffer(write_bytes_), guarded(write_timer_, std::move(continuation)));
}

void Connection::Close() {
    if (closed_) return;
    if (device_session_) {
        sendToMainWindow(WM_VELMAR_MIRROR_STOP, 0, reinterpret_cast<platform::ui::LParam>(device_session_.get()));
        if (device_session_->stream) device_session_->stream->StopVideo(true);
    }
    read_timer_.cancel();
    write_timer_.cancel();
    if (heartbeat_armed_) {
        heartbeat_armed_ = false;
        heartbeat_timer_.cancel();
    }
    std::error_code ignored;
    socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket().close(ignored);
    registry_.Remove(*this);
    closed_ = true;
}

}  // namespace Velmar::Http::Receiver
