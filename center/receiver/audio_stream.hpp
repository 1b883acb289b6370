#pragma once

#include "center/receiver/audio_clock.hpp"
#include "center/receiver/resend_queue.hpp"
#include "center/receiver/rtp_buffer.hpp"
#include "center/receiver/session_streams.hpp"

#include <asio/ip/udp.hpp>
#include <asio/strand.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Velmar::Http::Receiver {

class Stream;

// A sender session's sound: RTP packets on a data socket, syncs and resent packets on a control
// socket, both UDP on ephemeral ports of the session's local address. Payloads are decrypted into
// the jitter buffer and handed in order to the session's decoder on a decoding strand of the core
// io context, so a decoder waiting for room never stops the receiving; packets missing at the
// head are asked for again on the sender's control port.
//
// SetKeys, Start, PostStop and Flush run on the caller's strand (the RTSP connection's) and only
// post; everything else runs on the stream's own strand, and every call of the decoder on the
// decoding strand. Pending handlers hold the stream; it goes once stopped and idle.
class AudioStream final : public RaopRtp, public std::enable_shared_from_this<AudioStream> {
public:
    // A data datagram is one RTP packet; a control datagram carries a resent one behind 4 bytes.
    // Longer datagrams are dropped whole: a cut packet decodes to noise.
    static constexpr std::size_t kDataBufferSize = 256;
    static constexpr std::size_t kControlBufferSize = AudioControl::kResentPacketOffset + kDataBufferSize;

    static std::shared_ptr<AudioStream> create(std::shared_ptr<ReceiverSession> session);

    void SetKeys(const SessionKey& key, const SessionKey& iv, const SharedSecret& secret) override;
    // -1 before SetKeys, 1 when a socket cannot be opened, else 0 with both ports; a running
    // stream answers its ports again.
    int Start(std::uint16_t sender_control_port, std::uint16_t& control_port, std::uint16_t& data_port) override;
    void PostStop(bool release) override;
    void Flush(std::uint16_t sequence) override;

private:
    explicit AudioStream(std::shared_ptr<ReceiverSession> session);

    void Begin(asio::ip::udp::socket control, asio::ip::udp::socket data, std::uint16_t sender_control_port,
               std::shared_ptr<RaopNtp> timing);
    void ReceiveControl();
    void OnControl(std::error_code error, std::size_t length);
    void ReceiveData();
    void OnData(std::error_code error, std::size_t length);
    void QueuePacket(core::ByteView packet);
    // Hands over what is due and asks for the gap at the head.
    void Deliver();
    void SendResend();
    void OnResendSent(std::error_code error);
    void Stop(bool release);

    asio::strand<asio::any_io_executor> strand_;
    asio::strand<asio::any_io_executor> decoding_strand_;
    asio::ip::udp::socket control_socket_;
    asio::ip::udp::socket data_socket_;
    // The sender's control port: SETUP's, else where its last control datagram came from; 0 while
    // neither is known, and then nothing is asked for again.
    asio::ip::udp::endpoint control_endpoint_;
    bool control_port_given_ = false;
    asio::ip::udp::endpoint control_source_;
    asio::ip::udp::endpoint data_source_;
    // One byte more than a datagram may have, so that a longer one shows.
    std::array<std::uint8_t, kControlBufferSize + 1> control_buffer_{};
    std::array<std::array<std::uint8_t, kDataBufferSize + 1>, 2> data_buffers_{};
    std::uint32_t data_count_ = 0;
    std::uint16_t resend_sequence_ = 0;
    RtpBuffer buffer_;
    AudioClock clock_;
    ResendQueue resends_;
    std::shared_ptr<Stream> stream_;
    std::shared_ptr<RaopNtp> timing_;
    bool running_ = false;

    // On the caller's strand.
    bool keys_set_ = false;
    // The open sockets' ports, 0 when none: set by Start, cleared by PostStop.
    std::mutex ports_mutex_;
    std::uint16_t control_port_ = 0;
    std::uint16_t data_port_ = 0;
};

}  // namespace Velmar::Http::Receiver
