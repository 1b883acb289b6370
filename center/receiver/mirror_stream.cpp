#include "center/receiver/mirror_stream.hpp"

#include "center/receiver/client_device_frame.hpp"
#include "center/receiver/picture_tally.hpp"
#include "center/receiver/receiver_context.hpp"
#include "center/receiver/receiver_messages.hpp"
#include "center/receiver/receiver_session.hpp"
#include "center/receiver/stream.hpp"
#include "center/receiver/timing_packet.hpp"
#include "core/log.hpp"

#include <asio/post.hpp>
#include <asio/read.hpp>

#include <sodium.h>

namespace Velmar::Http::Receiver {
namespace {

constexpr char kMirrorStreamArea[] = "receiver";
constexpr int kMirrorBacklog = 5;

}  // namespace

std::shared_ptr<MirrorStream> MirrorStream::create(std::shared_ptr<ReceiverSession> session) {
    return std::shared_ptr<MirrorStream>(new MirrorStream(std::move(session)));
}

MirrorStream::MirrorStream(std::shared_ptr<ReceiverSession> session)
    : RaopMirror(std::move(session)),
      strand_(asio::make_strand(session_->io)),
      listener_(strand_),
      connection_(strand_),
      read_timer_(strand_) {}

MirrorStream::~MirrorStream() {
    sodium_memzero(key_.data(), key_.size());
    sodium_memzero(secret_.data(), secret_.size());
}

void MirrorStream::SetKeys(const SessionKey& key, const SharedSecret& secret) {
    if (keys_set_) return;
    keys_set_ = true;
    // The session's members belong to the caller's strand: what the stream needs of them travels
    // with the job.
    asio::post(strand_, [self = shared_from_this(), key = SessionKey(key), secret = SharedSecret(secret),
                         stream = session_->stream]() mutable {
        self->key_ = key;
        self->secret_ = secret;
        sodium_memzero(key.data(), key.size());
        sodium_memzero(secret.data(), secret.size());
        self->stream_ = std::move(stream);
        if (self->stream_) self->stream_->OpenVideoDecoder();
    });
}

int MirrorStream::Start(std::uint64_t connection_id, std::uint16_t& data_port) {
    if (!keys_set_) return -1;
    {
        // A sender may set the stream up again while it runs; closing the listener under it
        // would cut the screen it is sending.
        std::lock_guard lock(port_mutex_);
        if (listening_port_ != 0) {
            data_port = listening_port_;
            return 0;
        }
    }
    const auto address = session_->local_endpoint.address();
    asio::ip::tcp::acceptor listener(strand_);
    std::error_code error;
    listener.open(address.is_v4() ? asio::ip::tcp::v4() : asio::ip::tcp::v6(), error);
    if (!error) listener.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) listener.bind({address, 0}, error);
    if (!error) listener.listen(kMirrorBacklog, error);
    asio::ip::tcp::endpoint bound;
    if (!error) bound = listener.local_endpoint(error);
    if (error) {
        core::log::warn(kMirrorStreamArea, "no mirroring listener for sender {}: {}", session_->peer_address,
                        error.message());
        return 1;
    }
    data_port = bound.port();
    {
        std::lock_guard lock(port_mutex_);
        listening_port_ = data_port;
    }
    asio::post(strand_, [self = shared_from_this(), listener = std::move(listener), connection_id,
                         timing = session_->timing]() mutable {
        self->Begin(std::move(listener), connection_id, std::move(timing));
    });
    return 0;
}

void MirrorStream::PostStop(bool release) {
    // The window lets go of its pictures before the decoder stops feeding it.
    if (session_->context.send_to_main_window)
        session_->context.send_to_main_window(WM_VELMAR_MIRROR_VIDEO_STOP, 0,
                                              reinterpret_cast<platform::ui::LParam>(session_.get()));
    asio::post(strand_, [self = shared_from_this(), release] { self->Stop(release); });
}

void MirrorStream::Begin(asio::ip::tcp::acceptor listener, std::uint64_t connection_id, std::shared_ptr<RaopNtp> timing) {
    if (running_) return;
    // The keystream goes on from payload to payload, across the sender's reconnections; only a
    // new start begins a new one.
    cipher_ = MirrorVideoCipher::create(key_, secret_, connection_id);
    if (!cipher_) {
        core::log::error(kMirrorStreamArea, "no video cipher for sender {}", session_->peer_address);
        {
            std::lock_guard lock(port_mutex_);
            listening_port_ = 0;
        }
        if (session_->close_connection) session_->close_connection();
        return;
    }
    listener_ = std::move(listener);
    timing_ = std::move(timing);
    running_ = true;
    if (stream_) stream_->StartVideo();
    Accept();
}

void MirrorStream::Accept() {
    listener_.async_accept(
        [self = shared_from_this()](std::error_code error, asio::ip::tcp::socket socket) { self->OnAccept(error, std::move(socket)); });
}

void MirrorStream::OnAccept(std::error_code error, asio::ip::tcp::socket socket) {
    if (!running_) return;
    if (!error) {
        CloseConnection();
        connection_ = std::move(socket);
        ++connection_number_;
        for (auto* buffer : {&receive_[0], &receive_[1], &output_})
            if (buffer->size() < kInitialBufferSize) buffer->resize(kInitialBufferSize);
        payload_count_ = 0;
        pending_size_ = 0;
        ReadHeader();
    } else if (error != asio::error::operation_aborted) {
        core::log::warn(kMirrorStreamArea, "mirroring accept failed: {}", error.message());
    }
    if (listener_.is_open()) Accept();
}

void MirrorStream::ReadHeader() {
    ArmDeadline();
    asio::async_read(connection_, asio::buffer(header_bytes_),
                     [self = shared_from_this(), number = connection_number_](std::error_code error, std::size_t) {
                         self->OnHeader(number, error);
                     });
}

void MirrorStream::ReadPayload(std::size_t size) {
    ArmDeadline();
    asio::async_read(connection_, asio::buffer(fillingBuffer().data(), size),
                     [self = shared_from_this(), number = connection_number_](std::error_code error, std::size_t n) {
                         self->OnPayload(number, error, n);
                     });
}

void MirrorStream::ArmDeadline() {
    read_timer_.expires_after(session_->context.settings.io_deadline);
    read_timer_.async_wait([self = shared_from_this()](std::error_code error) { self->OnDeadline(error); });
}

void MirrorStream::OnDeadline(std::error_code error) {
    // A read that completed just as the timer fired has re-armed it for later.
    if (error || !running_ || read_timer_.expiry() > asio::steady_timer::clock_type::now()) return;
    core::log::info(kMirrorStreamArea, "sender {} sent nothing on its mirroring connection in time", session_->peer_address);
    CloseConnection();
}

void MirrorStream::CloseConnection() {
    std::error_code ignored;
    connection_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    connection_.close(ignored);
}

void MirrorStream::OnHeader(std::uint64_t connection, std::error_code error) {
    if (!running_ || connection != connection_number_ || !connection_.is_open()) return;
    read_timer_.cancel();
    if (error) {
        CloseConnection();
        return;
    }
    header_ = readMirrorHeader(header_bytes_);
    const std::uint32_t size = header_.payload_size;
    if (size > session_->context.settings.max_mirror_payload_length) {
        core::log::warn(kMirrorStreamArea, "sender {} announced a mirroring payload of {} bytes", session_->peer_address, size);
        CloseConnection();
        return;
    }
    if (size > 0) {
        const std::size_t capacity = grownFrameBufferSize(receive_[0].size(), size);
        // resize keeps what the waiting payload left in either buffer.
        for (auto* buffer : {&receive_[0], &receive_[1], &output_})
            if (buffer->size() < capacity) buffer->resize(capacity);
        ReadPayload(size);
    }
    if (header_.kind() == MirrorHeader::kVideo) {
        // Unlike a timing reply, no 1900-to-1970 step: the decoder does not pace by it.
        const auto sender_time = static_cast<std::int64_t>(ntpFormMicros(header_.sender_time));
        header_time_ = timing_ ? timing_->ToLocalTime(sender_time) : sender_time;
    }
    if (size == 0) ReadHeader();
    ProcessPending();
}

void MirrorStream::OnPayload(std::uint64_t connection, std::error_code error, std::size_t size) {
    if (!running_ || connection != connection_number_ || !connection_.is_open()) return;
    read_timer_.cancel();
    if (error) {
        CloseConnection();
        return;
    }
    pending_size_ = static_cast<std::uint32_t>(size);
    pending_kind_ = header_.kind();
    pending_time_ = header_time_;
    ++payload_count_;
    ReadHeader();
}

void MirrorStream::ProcessPending() {
    if (pending_size_ == 0) return;
    const auto size = std::exchange(pending_size_, 0);
    // The buffer not being filled holds the waiting payload.
    const auto& payload = receive_[(payload_count_ + 1) % 2];
    const auto outcome = handMirrorPayload(pending_kind_, {payload.data(), size}, pending_time_, *cipher_,
                                           {output_, parameter_sets_}, stream_.get());
    PictureTally* tally = stream_ ? stream_->tally() : nullptr;
    if (tally && outcome != MirrorPayloadOutcome::handed) {
        tally->noteLost(outcome == MirrorPayloadOutcome::other_kind ? PictureLoss::other_payload
                    : outcome == MirrorPayloadOutcome::overrun  ? PictureLoss::overrun
                                                                : PictureLoss::undecryptable);
    }
    if (outcome == MirrorPayloadOutcome::overrun)
        core::log::warn(kMirrorStreamArea, "sender {} sent a payload whose lengths overrun it or pass the limit", session_->peer_address);
    else if (outcome == MirrorPayloadOutcome::undecryptable)
        core::log::error(kMirrorStreamArea, "video of sender {} could not be decrypted", session_->peer_address);
}

void MirrorStream::Stop(bool release) {
    if (release) cipher_.reset();
    if (stream_) stream_->StopVideo(release);
    if (!running_) return;
    running_ = false;
    CloseConnection();
    std::error_code ignored;
    listener_.close(ignored);
    read_timer_.cancel();
    std::lock_guard lock(port_mutex_);
    listening_port_ = 0;
}

}  // namespace Velmar::Http::Receiver
