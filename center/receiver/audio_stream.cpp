#include "center/receiver/audio_stream.hpp"

#include "center/receiver/receiver_context.hpp"
#include "center/receiver/receiver_messages.hpp"
#include "center/receiver/receiver_session.hpp"
#include "center/receiver/sha512.hpp"
#include "center/receiver/stream.hpp"
#include "core/log.hpp"

#include <asio/post.hpp>

#include <sodium.h>

#include <algorithm>

namespace Velmar::Http::Receiver {
namespace {

constexpr char kAudioStreamArea[] = "receiver";

// A packet's cipher key: the first 16 bytes of SHA-512(session key || shared secret). Null when
// the library fails.
std::unique_ptr<AesCbc> audioCipherOf(const SessionKey& key, const SessionKey& iv, const SharedSecret& secret) {
    Sha512 sha;
    auto digest = sha.Hash({key, secret});
    if (!digest) return nullptr;
    AesCbc::Key cipher_key;
    std::copy_n(digest->begin(), cipher_key.size(), cipher_key.begin());
    auto cipher = AesCbc::create(cipher_key, iv);
    sodium_memzero(cipher_key.data(), cipher_key.size());
    sodium_memzero(digest->data(), digest->size());
    return cipher;
}

// A UDP socket of the peer's family bound to an ephemeral port of `local`.
asio::ip::udp::socket openAudioSocket(const asio::any_io_executor& executor, const asio::ip::address& peer,
                                      const asio::ip::address& local, std::uint16_t& port, std::error_code& error) {
    asio::ip::udp::socket socket(executor);
    socket.open(peer.is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), error);
    if (!error) socket.bind({local, 0}, error);
    asio::ip::udp::endpoint bound;
    if (!error) bound = socket.local_endpoint(error);
    if (!error) port = bound.port();
    return socket;
}

}  // namespace

std::shared_ptr<AudioStream> AudioStream::create(std::shared_ptr<ReceiverSession> session) {
    return std::shared_ptr<AudioStream>(new AudioStream(std::move(session)));
}

AudioStream::AudioStream(std::shared_ptr<ReceiverSession> session)
    : RaopRtp(std::move(session)),
      strand_(asio::make_strand(session_->io)),
      decoding_strand_(asio::make_strand(session_->context.core_io)),
      control_socket_(strand_),
      data_socket_(strand_) {}

void AudioStream::SetKeys(const SessionKey& key, const SessionKey& iv, const SharedSecret& secret) {
    if (keys_set_) return;
    keys_set_ = true;
    auto cipher = audioCipherOf(key, iv, secret);
    if (!cipher) core::log::error(kAudioStreamArea, "no audio cipher for sender {}", session_->peer_address);
    // The session's members belong to the caller's strand: what the stream needs of them travels
    // with the job.
    asio::post(strand_, [self = shared_from_this(), cipher = std::move(cipher), stream = session_->stream]() mutable {
        self->clock_.Reset();
        self->data_count_ = 0;
        self->resend_sequence_ = 0;
        self->buffer_.SetCipher(std::move(cipher));
        self->stream_ = std::move(stream);
        if (self->stream_)
            asio::post(self->decoding_strand_, [stream = self->stream_] { stream->OpenAudioDecoder(); });
    });
}

int AudioStream::Start(std::uint16_t sender_control_port, std::uint16_t& control_port, std::uint16_t& data_port) {
    if (!keys_set_) return -1;
    {
        // A sender may set the stream up again while it runs; new sockets would leave the
        // packets it sends to the old ports unread.
        std::lock_guard lock(ports_mutex_);
        if (control_port_ != 0) {
            control_port = control_port_;
            data_port = data_port_;
            return 0;
        }
    }
    const auto peer = session_->remote_endpoint.address();
    const auto local = session_->local_endpoint.address();
    std::error_code error;
    std::uint16_t bound_control = 0;
    std::uint16_t bound_data = 0;
    auto control = openAudioSocket(strand_, peer, local, bound_control, error);
    asio::ip::udp::socket data(strand_);
    if (!error) data = openAudioSocket(strand_, peer, local, bound_data, error);
    if (error) {
        // Both sockets close as they go out of scope.
        core::log::warn(kAudioStreamArea, "no audio sockets for sender {}: {}", session_->peer_address, error.message());
        return 1;
    }
    control_port = bound_control;
    data_port = bound_data;
    {
        std::lock_guard lock(ports_mutex_);
        control_port_ = bound_control;
        data_port_ = bound_data;
    }
    asio::post(strand_, [self = shared_from_this(), control = std::move(control), data = std::move(data),
                         sender_control_port, timing = session_->timing]() mutable {
        self->Begin(std::move(control), std::move(data), sender_control_port, std::move(timing));
    });
    return 0;
}

void AudioStream::PostStop(bool release) {
    {
        // A SETUP that follows at once gets new sockets, not the ones about to close.
        std::lock_guard lock(ports_mutex_);
        control_port_ = 0;
        data_port_ = 0;
    }
    // The window stops taking samples before the decoder stops making them.
    if (session_->context.send_to_main_window)
        session_->context.send_to_main_window(WM_VELMAR_AUDIO_STOP, 0, reinterpret_cast<platform::ui::LParam>(session_.get()));
    asio::post(strand_, [self = shared_from_this(), release] { self->Stop(release); });
}

void AudioStream::Flush(std::uint16_t sequence) {
    asio::post(strand_, [self = shared_from_this(), sequence] { self->buffer_.Flush(sequence); });
}

void AudioStream::Begin(asio::ip::udp::socket control, asio::ip::udp::socket data, std::uint16_t sender_control_port,
                        std::shared_ptr<RaopNtp> timing) {
    if (running_) return;
    running_ = true;
    control_socket_ = std::move(control);
    data_socket_ = std::move(data);
    timing_ = std::move(timing);
    data_count_ = 0;
    resend_sequence_ = 0;
    clock_.Reset();
    buffer_.Flush(0);
    control_endpoint_ = {session_->remote_endpoint.address(), sender_control_port};
    control_port_given_ = sender_control_port != 0;
    if (stream_) asio::post(decoding_strand_, [stream = stream_] { stream->StartAudio(); });
    ReceiveControl();
    ReceiveData();
}

void AudioStream::ReceiveControl() {
    control_socket_.async_receive_from(asio::buffer(control_buffer_), control_source_,
                                       [self = shared_from_this()](std::error_code e, std::size_t n) { self->OnControl(e, n); });
}

void AudioStream::OnControl(std::error_code error, std::size_t length) {
    if (!running_ || !control_socket_.is_open() || error) return;
    // The datagram is handled before the next receive may overwrite the buffer: one buffer, one
    // strand.
    const bool from_sender = control_source_.address() == control_endpoint_.address();
    if (from_sender && length >= AudioControl::kMinSize && length <= kControlBufferSize) {
        const core::ByteView datagram(control_buffer_.data(), length);
        if (!control_port_given_) control_endpoint_.port(control_source_.port());
        const auto kind = audioControlKind(datagram);
        if (kind == AudioControl::kResent) {
            QueuePacket(datagram.subspan(AudioControl::kResentPacketOffset));
        } else if (const auto sync = readAudioSync(datagram)) {
            const auto local = timing_ ? timing_->ToLocalTime(sync->sender_micros) : sync->sender_micros;
            clock_.AddSync(local, sync->rtp_time);
        }
    }
    Deliver();
    ReceiveControl();
}

void AudioStream::ReceiveData() {
    auto& buffer = data_buffers_[data_count_ % 2];
    data_socket_.async_receive_from(asio::buffer(buffer), data_source_,
                                    [self = shared_from_this()](std::error_code e, std::size_t n) { self->OnData(e, n); });
}

void AudioStream::OnData(std::error_code error, std::size_t length) {
    if (!running_ || !data_socket_.is_open() || error) return;
    const auto& buffer = data_buffers_[data_count_ % 2];
    ++data_count_;
    // The next datagram goes to the other buffer while this one is handled.
    ReceiveData();
    if (length <= kDataBufferSize && data_source_.address() == control_endpoint_.address())
        QueuePacket({buffer.data(), length});
    Deliver();
}

void AudioStream::QueuePacket(core::ByteView packet) {
    if (packet.size() < AudioRtp::kHeaderSize) return;
    buffer_.Queue(packet, clock_.PlayTime(audioTimestamp(packet)));
}

void AudioStream::Deliver() {
    auto due = buffer_.Dequeue();
    if (!due.empty() && stream_) {
        asio::post(decoding_strand_, [stream = stream_, due = std::move(due)] {
            for (const auto& packet : due)
                stream->PushAudioPacket(packet.payload.data(), static_cast<std::uint32_t>(packet.payload.size()), packet.play_time);
        });
    }
    // Without the sender's control port a request would go nowhere.
    if (control_endpoint_.port() == 0) return;
    const auto missing = buffer_.Missing();
    if (!missing) return;
    if (resends_.Push(writeResendRequest(resend_sequence_++, *missing))) SendResend();
}

void AudioStream::SendResend() {
    control_socket_.async_send_to(asio::buffer(resends_.front()), control_endpoint_,
                                  [self = shared_from_this()](std::error_code e, std::size_t) { self->OnResendSent(e); });
}

void AudioStream::OnResendSent(std::error_code error) {
    if (error && error != asio::error::operation_aborted)
        core::log::debug(kAudioStreamArea, "resend request to sender {} failed: {}", session_->peer_address, error.message());
    const bool succeeded = !error && running_ && control_socket_.is_open();
    if (resends_.Sent(succeeded)) SendResend();
}

void AudioStream::Stop(bool release) {
    if (stream_) asio::post(decoding_strand_, [stream = stream_, release] { stream->StopAudio(release); });
    if (!running_) return;
    running_ = false;
    std::error_code ignored;
    control_socket_.close(ignored);
    data_socket_.close(ignored);
}

}  // namespace Velmar::Http::Receiver
