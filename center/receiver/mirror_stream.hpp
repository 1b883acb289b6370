#pragma once

#include "center/receiver/mirror_packet.hpp"
#include "center/receiver/mirror_video_cipher.hpp"
#include "center/receiver/session_streams.hpp"
#include "core/bytes.hpp"

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Velmar::Http::Receiver {

class Stream;

// A sender session's mirroring stream: a listener on the session's local address whose newest
// connection carries the sender's screen, 128-byte headers each followed by a payload. Video is
// decrypted, its unit lengths turned into start codes and handed with the parameter sets to the
// session's decoder. A payload is handed over once the next header has come, so reading the next
// overlaps handing over the last.
//
// SetKeys, Start and PostStop run on the caller's strand (the RTSP connection's) and only post;
// everything else runs on the stream's own strand. Pending handlers hold the stream; it goes once
// stopped and idle.
class MirrorStream final : public RaopMirror, public std::enable_shared_from_this<MirrorStream> {
public:
    // Receive buffers start this large and only grow.
    static constexpr std::size_t kInitialBufferSize = 512 * 1024;

    static std::shared_ptr<MirrorStream> create(std::shared_ptr<ReceiverSession> session);
    ~MirrorStream() override;

    void SetKeys(const SessionKey& key, const SharedSecret& secret) override;
    // -1 before SetKeys, 1 when no listener can be opened, else 0 with its port; a listener that
    // is still open answers its port again.
    int Start(std::uint64_t connection_id, std::uint16_t& data_port) override;
    void PostStop(bool release) override;

private:
    explicit MirrorStream(std::shared_ptr<ReceiverSession> session);

    void Begin(asio::ip::tcp::acceptor listener, std::uint64_t connection_id, std::shared_ptr<RaopNtp> timing);
    void Accept();
    void OnAccept(std::error_code error, asio::ip::tcp::socket socket);
    void ReadHeader();
    void OnHeader(std::uint64_t connection, std::error_code error);
    void ReadPayload(std::size_t size);
    void OnPayload(std::uint64_t connection, std::error_code error, std::size_t size);
    void ArmDeadline();
    void OnDeadline(std::error_code error);
    void CloseConnection();
    void ProcessPending();
    void Stop(bool release);
    core::Bytes& fillingBuffer() { return receive_[payload_count_ % 2]; }

    asio::strand<asio::any_io_executor> strand_;
    asio::ip::tcp::acceptor listener_;
    asio::ip::tcp::socket connection_;
    // Tells the handlers of a replaced connection from those of the current one.
    std::uint64_t connection_number_ = 0;
    asio::steady_timer read_timer_;
    std::array<core::Bytes, 2> receive_;
    core::Bytes output_;
    core::Bytes parameter_sets_;
    std::array<std::uint8_t, MirrorHeader::kSize> header_bytes_{};
    MirrorHeader header_;
    std::int64_t header_time_ = 0;
    std::int64_t pending_time_ = 0;
    std::uint32_t payload_count_ = 0;
    std::uint32_t pending_size_ = 0;
    std::uint8_t pending_kind_ = 0;
    std::unique_ptr<MirrorVideoCipher> cipher_;
    std::shared_ptr<Stream> stream_;
    std::shared_ptr<RaopNtp> timing_;
    SessionKey key_{};
    SharedSecret secret_{};
    bool running_ = false;

    // On the caller's strand.
    bool keys_set_ = false;
    // The open listener's port, 0 when none: read by Start, cleared by Stop.
    std::mutex port_mutex_;
    std::uint16_t listening_port_ = 0;
};

}  // namespace Velmar::Http::Receiver
