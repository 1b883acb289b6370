#include "center/receiver/connection.hpp"

#include "center/receiver/connection_registry.hpp"
#include "center/receiver/dispatch.hpp"
#include "center/receiver/receiver_context.hpp"
#include "center/receiver/receiver_session.hpp"
#include "center/receiver/session_streams.hpp"
#include "center/receiver/stream.hpp"
#include "core/log.hpp"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <map>
#include <utility>

namespace Velmar::Http::Receiver {
namespace {

constexpr char kConnectionArea[] = "receiver";
constexpr char kServer[] = "AirTunes/220.68";
// How often the table is read again while the adapter resolves a peer's hardware address.
constexpr std::chrono::milliseconds kResolvePoll{20};

// Replies that end the exchange badly also end the connection.
bool closesConnection(std::uint32_t status) { return status == 400 || status == 405 || status == 500; }

std::string replyHead(std::uint32_t status, const std::string* cseq,
                      const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string head = "RTSP/1.0 " + std::to_string(status) + " " + GetReasonPhrase(status) + "\r\n";
    if (cseq) head += "CSeq: " + *cseq + "\r\n";
    head += "Server: " + std::string(kServer) + "\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    return head + "\r\n";
}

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
      heartbeat_timer_(io),
      reader_(context.settings.max_body_length,
              {[this](HttpRequest& request, std::int64_t length, bool chunked) {
                   return body_store_.open(request, length, chunked);
               },
               [this](HttpRequest& request, core::ByteView bytes) { return body_store_.write(request, bytes); }}),
      body_store_(context.body_folder, context.settings.max_body_length) {}

Connection::~Connection() {
    ReleaseDeviceSession();
    for (const auto& session : context_.sessions.takeOwnedBy(this)) session->Release();
    registry_.Destroyed(*this);
}

void Connection::PostStart() {
    asio::post(strand_, [self = shared_from_this()] { self->Start(); });
}

void Connection::PostClose() {
    asio::post(strand_, [self = shared_from_this()] { self->Close(); });
}

std::function<void()> Connection::closeRequest() {
    return [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->PostClose();
    };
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
    ArmDeadline(timer, asio::steady_timer::clock_type::now() + context_.settings.io_deadline);
}

void Connection::ArmDeadline(asio::steady_timer& timer, asio::steady_timer::time_point due) {
    timer.expires_at(due);
    timer.async_wait(asio::bind_executor(strand_, [this, self = shared_from_this(), &timer](const std::error_code& error) {
        // A wait that completed while its operation did too must not close the connection after
        // the next operation re-armed the timer.
        if (error || closed_ || timer.expiry() > asio::steady_timer::clock_type::now()) return;
        core::log::debug(kConnectionArea, "peer {} silent past the deadline", peer_address_);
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
    if (!context_.neighbours) {
        StartServing();
        return;
    }
    neighbour_address_ = remote_endpoint_.address();
    if (neighbour_address_.is_v6()) {
        auto v6 = neighbour_address_.to_v6();
        v6.scope_id(0);
        neighbour_address_ = v6;
    }
    adapter_luid_ = context_.adapter_luid.load();
    if (Classify()) {
        StartServing();
        return;
    }
    // The adapter resolves the address while the connection waits on a timer: a blocked thread
    // would hold up every connection it carries. Nothing is read meanwhile, as a streaming device
    // speaks TLS from its first byte.
    context_.neighbours->probe(neighbour_address_, adapter_luid_);
    resolve_due_ = asio::steady_timer::clock_type::now() + context_.settings.resolve_wait;
    AwaitHardwareAddress();
}

bool Connection::Classify() {
    const auto mac = context_.neighbours->lookup(neighbour_address_, adapter_luid_);
    if (!mac) return false;
    sendToMainWindow(WM_VELMAR_CLASSIFY_PEER, reinterpret_cast<platform::ui::WParam>(&peer_class_),
                     reinterpret_cast<platform::ui::LParam>(mac->data()));
    return true;
}

void Connection::AwaitHardwareAddress() {
    read_timer_.expires_at(std::min(asio::steady_timer::clock_type::now() + kResolvePoll, resolve_due_));
    read_timer_.async_wait(asio::bind_executor(strand_, [this, self = shared_from_this()](const std::error_code& error) {
        if (error || closed_) return;
        // Unresolved by then, the peer is served as a sender.
        if (Classify() || asio::steady_timer::clock_type::now() >= resolve_due_) StartServing();
        else AwaitHardwareAddress();
    }));
}

void Connection::StartServing() {
    if (peer_class_.device_type == kStreamingDeviceType) {
        // A device that never completes its handshake would otherwise hold the connection for good.
        ArmDeadline(read_timer_);
        stream_->async_handshake(asio::ssl::stream_base::server,
                                 guarded(read_timer_, [this](std::size_t) { StartClientDeviceStream(); }));
        return;
    }
    ReadRequest();
}

void Connection::StartClientDeviceStream() {
    std::error_code ignored;
    device_session_ = std::make_unique<ReceiverSession>(context_, io_, socket().local_endpoint(ignored), remote_endpoint_,
                                                        peer_address_, peer_class_.device_slot);
    device_session_->close_connection = closeRequest();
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
        core::log::warn(kConnectionArea, "device {} sent a frame of {} bytes, above {}", peer_address_, header.length, limit);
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

void Connection::ReadRequest() {
    reader_.reset();
    reading_ = true;
    if (!unread_.empty()) Feed(std::exchange(unread_, {}), false);
    else ReadBlock(0);
}

void Connection::ReadBlock(std::uint64_t due) {
    // An idle connection may wait for its next request as long as it likes; once a request has
    // begun, its head must be whole within the deadline of its first byte (a byte now and then
    // would hold the connection for good otherwise), and every read of its body within its own.
    if (!reader_.readingHead()) ArmDeadline(read_timer_);
    else if (reader_.started()) ArmDeadline(read_timer_, head_due_);
    const std::size_t block = read_counter_ % 2;
    auto handler = guarded(read_timer_, [this, block](std::size_t bytes) { OnBlock(block, bytes); });
    // Never more than the request surely holds, so a pending read cannot take the next one's bytes.
    if (due > 0)
        asio::async_read(socket(), asio::buffer(read_blocks_[block].data(), std::min<std::uint64_t>(due, kBlockSize)),
                         std::move(handler));
    else
        socket().async_read_some(asio::buffer(read_blocks_[block]), std::move(handler));
}

void Connection::OnBlock(std::size_t block, std::size_t bytes) {
    if (!reading_) return;  // the request already failed
    ++read_counter_;
    const std::uint64_t due = reader_.bytesDue();
    const bool more = due > bytes;
    if (more) ReadBlock(due - bytes);
    Feed(core::ByteView(read_blocks_[block].data(), bytes), more);
}

void Connection::Feed(core::ByteView bytes, bool read_pending) {
    if (!reader_.started()) head_due_ = asio::steady_timer::clock_type::now() + context_.settings.io_deadline;
    const auto outcome = reader_.feed(bytes);
    if (outcome.status == RequestReader::Status::needMore) {
        if (!read_pending) ReadBlock(reader_.bytesDue());
        return;
    }
    reading_ = false;
    unread_ = bytes.subspan(outcome.consumed);
    request_ = reader_.takeRequest();
    if (outcome.status == RequestReader::Status::done) {
        ProcessRequest();
    } else if (reader_.errorStatus() == 0) {
        Close();
    } else {
        SendError(reader_.errorStatus());
    }
}

void Connection::ProcessRequest() {
    if (!body_store_.finish(*request_)) {
        SendError(500);
        return;
    }
    response_ = Dispatch();
    if (!response_) {
        SendError(500);
        return;
    }
    SendResponse();
}

std::unique_ptr<HttpResponse> Connection::Dispatch() {
    if (context_.dispatch) return context_.dispatch(*this, *request_);
    std::error_code ignored;
    return Receiver::Dispatch(SenderPeer{context_, this, io_, socket().local_endpoint(ignored), remote_endpoint_,
                                         peer_address_, peer_class_.device_slot, closeRequest()},
                              *request_);
}

void Connection::SendResponse() {
    const std::uint64_t length = response_->ContentLength();
    const std::uint32_t status = response_->StatusCode();
    // Content-Length is always written, and the writer's value wins over the reply's own.
    std::map<std::string, std::string> headers{{"Content-Length", std::to_string(length)}};
    headers.insert(response_->headers.begin(), response_->headers.end());
    close_after_reply_ = closesConnection(status);
    WriteHead(replyHead(status, &request_->FindHeader("cseq"), {headers.begin(), headers.end()}), length);
}

void Connection::SendError(std::uint32_t status) {
    close_after_reply_ = closesConnection(status);
    const std::string* cseq = request_ ? &request_->FindHeader("cseq") : nullptr;
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Length", "0"}};
    if (close_after_reply_) headers.emplace_back("Connection", "close");
    WriteHead(replyHead(status, cseq && !cseq->empty() ? cseq : nullptr, headers), 0);
}

void Connection::WriteHead(std::string head, std::uint64_t content_length) {
    reply_head_ = std::move(head);
    response_length_ = content_length;
    response_written_ = 0;
    write_counter_ = 0;
    ArmDeadline(write_timer_);
    asio::async_write(socket(), asio::buffer(reply_head_), guarded(write_timer_, [this](std::size_t) {
                          if (response_length_ == 0) FinishResponse();
                          else WriteBodyBlock();
                      }));
    if (response_length_ != 0) PrepareBodyBlock(0);
}

void Connection::PrepareBodyBlock(std::uint64_t written) {
    response_written_ += written;
    ++write_counter_;
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(response_length_ - response_written_, kBlockSize));
    last_block_ = response_->IsBodyDone(size);
    auto& block = write_blocks_[write_counter_ % 2];
    block.resize(size);
    if (!response_->ReadBody(block)) Close();
}

void Connection::WriteBodyBlock() {
    const auto& block = write_blocks_[write_counter_ % 2];
    const bool last = last_block_;
    ArmDeadline(write_timer_);
    asio::async_write(socket(), asio::buffer(block), guarded(write_timer_, [this, last](std::size_t) {
                          if (last) FinishResponse();
                          else WriteBodyBlock();
                      }));
    if (!last) PrepareBodyBlock(block.size());
}

void Connection::FinishResponse() {
    request_.reset();
    response_.reset();
    body_store_.clear();
    if (close_after_reply_) Close();
    else ReadRequest();
}

void Connection::Close() {
    if (closed_) return;
    if (device_session_) {
        sendToMainWindow(WM_VELMAR_MIRROR_STOP, 0, reinterpret_cast<platform::ui::LParam>(device_session_.get()));
        if (device_session_->stream) device_session_->stream->StopVideo(true);
    }
    for (const auto& session : context_.sessions.ownedBy(this)) {
        std::lock_guard lock(session->exchange_mutex);
        sendToMainWindow(WM_VELMAR_MIRROR_STOP, 0, reinterpret_cast<platform::ui::LParam>(session.get()));
        if (session->mirror) session->mirror->PostStop(true);
        if (session->audio) session->audio->PostStop(true);
        if (session->timing) session->timing->PostStop();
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
