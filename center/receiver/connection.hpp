#pragma once

#include "center/receiver/body_store.hpp"
#include "center/receiver/client_device_frame.hpp"
#include "center/receiver/http_response.hpp"
#include "center/receiver/receiver_messages.hpp"
#include "center/receiver/request/request_reader.hpp"
#include "platform/ui/types.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Velmar::Http::Receiver {

class ConnectionRegistry;
class ReceiverContext;
struct ReceiverSession;

// One accepted connection of the receiver. It looks the peer's hardware address up and asks the
// GUI thread which configured device that is: a streaming client device (type 0x43) speaks TLS
// and sends its screen as frames, which go to the session's decoder one frame late while a
// keep-alive byte goes back every 2 s; every other peer is a sender whose clear-text requests are
// read one at a time, dispatched and answered in order. Every handler runs on the connection's
// strand and holds a reference; Close ends it, the registry keeps it until then.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

    // Makes the connection of an accepted stream and registers it, which starts it.
    static void Accept(ReceiverContext& context, std::unique_ptr<TlsStream> stream, asio::io_context& io,
                       ConnectionRegistry& registry);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void PostStart();
    void PostClose();
    // PostClose for a session's window, which may outlive the connection.
    std::function<void()> closeRequest();

    const std::string& peerAddress() const { return peer_address_; }
    const PeerClassRecord& peerClass() const { return peer_class_; }

private:
    Connection(ReceiverContext& context, std::unique_ptr<TlsStream> stream, asio::io_context& io,
               ConnectionRegistry& registry);

    void Start();
    void Close();
    // Asks the GUI thread which configured device the peer is when the neighbour table has its
    // hardware address; false when it has none yet.
    bool Classify();
    // Reads the table again on a timer until the address is found or the resolve wait is over.
    void AwaitHardwareAddress();
    // A streaming device's handshake, or a sender's first request.
    void StartServing();
    void StartClientDeviceStream();
    void ReleaseDeviceSession();
    void ReadFrameHeader();
    void OnFrameHeader();
    void ReadFrameBody(bool codec_configuration, std::uint32_t length);
    void ArmHeartbeat();
    void OnHeartbeat(const std::error_code& error);
    void ArmDeadline(asio::steady_timer& timer);
    void ArmDeadline(asio::steady_timer& timer, asio::steady_timer::time_point due);

    // A sender's exchanges, one at a time: read a request, dispatch it, write the reply.
    void ReadRequest();
    // Reads the next block; `due` is how many bytes the request surely still holds.
    void ReadBlock(std::uint64_t due);
    void OnBlock(std::size_t block, std::size_t bytes);
    void Feed(core::ByteView bytes, bool read_pending);
    void ProcessRequest();
    std::unique_ptr<HttpResponse> Dispatch();
    void SendResponse();
    void SendError(std::uint32_t status);
    void WriteHead(std::string head, std::uint64_t content_length);
    void PrepareBodyBlock(std::uint64_t written);
    void WriteBodyBlock();
    void FinishResponse();
    // Wraps a completion: cancels the deadline, ignores it after Close, closes on error.
    template <class Handler>
    auto guarded(asio::steady_timer& timer, Handler handler);
    asio::ip::tcp::socket& socket() { return stream_->next_layer(); }
    void sendToMainWindow(platform::ui::UINT message, platform::ui::WParam wparam, platform::ui::LParam lparam);

    ReceiverContext& context_;
    asio::io_context& io_;
    ConnectionRegistry& registry_;
    std::unique_ptr<TlsStream> stream_;
    asio::strand<asio::io_context::executor_type> strand_;
    asio::steady_timer read_timer_;
    asio::steady_timer write_timer_;
    asio::steady_timer heartbeat_timer_;
    asio::ip::tcp::endpoint remote_endpoint_;
    std::string peer_address_;
    // The address and adapter the neighbour table is asked about, and when asking ends.
    asio::ip::address neighbour_address_;
    std::uint64_t adapter_luid_ = 0;
    asio::steady_timer::time_point resolve_due_;
    PeerClassRecord peer_class_;
    std::unique_ptr<ReceiverSession> device_session_;

    // A sender's exchange. Reads and body writes move at most 2048 bytes and alternate between
    // two buffers, so the next block is on its way while the previous one is stored or drawn.
    static constexpr std::size_t kBlockSize = 2048;
    RequestReader reader_;
    BodyStore body_store_;
    std::unique_ptr<HttpRequest> request_;
    std::unique_ptr<HttpResponse> response_;
    std::array<std::array<std::uint8_t, kBlockSize>, 2> read_blocks_{};
    std::uint64_t read_counter_ = 0;
    bool reading_ = false;  // a request is being read; a block that arrives later is dropped
    asio::steady_timer::time_point head_due_;  // when the head being read must be whole
    core::ByteView unread_;  // bytes of a read block after the request: the next request's start
    std::string reply_head_;
    std::array<std::vector<std::uint8_t>, 2> write_blocks_;
    std::uint64_t write_counter_ = 0;
    std::uint64_t response_length_ = 0;
    std::uint64_t response_written_ = 0;
    bool last_block_ = false;
    bool close_after_reply_ = false;

    // Client-device frames: bodies alternate between the two buffers, so the next body arrives
    // while the previous one is decoded; the pending one goes to the decoder when the next header
    // has arrived.
    std::array<std::uint8_t, ClientDeviceFrameHeader::kSize> frame_header_{};
    std::array<std::vector<std::uint8_t>, 2> frame_buffers_;
    std::uint64_t frame_timestamp_ = 0;
    std::uint64_t pending_timestamp_ = 0;
    std::uint32_t frame_counter_ = 0;
    std::uint32_t pending_length_ = 0;
    bool pending_codec_configuration_ = false;
    static constexpr std::uint8_t kKeepAliveByte = 0x00;
    bool heartbeat_armed_ = false;
    bool keep_alive_pending_ = false;
    bool closed_ = false;
};

}  // namespace Velmar::Http::Receiver
