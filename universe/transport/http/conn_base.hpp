#pragma once

#include "core/control_frame.hpp"
#include "core/data_frame.hpp"
#include "universe/transport/http/channel_upgrade.hpp"
#include "universe/transport/http/digest_auth.hpp"
#include "universe/transport/http/handler_memory.hpp"
#include "universe/transport/http/http_request.hpp"
#include "universe/transport/http/http_response.hpp"
#include "universe/transport/http/https_engine.hpp"
#include "universe/transport/http/https_settings.hpp"
#include "universe/transport/http/reply.hpp"
#include "universe/transport/http/request_body_reader.hpp"
#include "universe/transport/http/request_body_store.hpp"
#include "universe/transport/http/request_parser.hpp"
#include "universe/transport/http/socket_tls_stream.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Velmar::Http {

class ConnectionRegistry;
class TlsSocketWriter;

// What every connection of a server is made with.
struct ConnectionContext {
    HttpsEngine* engine = nullptr;
    HttpsSettings settings;
    BodyStoreSettings bodyStore;
    std::shared_ptr<ConnectionRegistry> registry;
    int slot = 0;  // the peer's device slot 0-5, or 6 for the selected server of a client PC
};

// One accepted TLS connection speaking HTTP/1.1 with persistent connections: handshake, request
// heads, bodies, Digest authentication, replies, time-outs and close. What a request means is up
// to the connection kind (the subclass). Every handler and job runs on the connection's own
// strand; other threads reach it only through PostClose. Each pending operation holds a strong
// reference; the registry holds one while the connection is live.
class ConnBase : public std::enable_shared_from_this<ConnBase> {
public:
    using TlsStream = SocketTlsStream;

    ConnBase(ConnectionContext context, TlsStream stream);
    virtual ~ConnBase();
    ConnBase(const ConnBase&) = delete;
    ConnBase& operator=(const ConnBase&) = delete;

    // Called once by the registry right after registering: handshake, then requests.
    void Start();
    // Closes on the strand; from any thread, any number of times.
    void PostClose();

    int slot() const { return context_.slot; }
    bool serverMode() const { return server_mode_; }
    // 0 plain HTTP, else the ChannelKind the connection was upgraded to; from any thread.
    int channelKind() const { return channel_kind_.load(std::memory_order_acquire); }
    // Queues a whole frame for a channel; from any thread. Frames leave in queue order and are
    // dropped once the connection closed. With notify the engine hears when the frame has left.
    void PostSendFrame(core::Bytes frame, bool notify = false);
    // Drops a half-received data frame; the next clipboard format starts new content.
    void PostResetDataReceiver();
    // The peer's address; on the connection's strand only. Nothing once the socket is gone.
    std::optional<asio::ip::address> remoteAddress() const;
    // On the connection's strand: `mount` runs after the host mapping delay unless the channel
    // closed in between. A new request replaces a pending one.
    void ArmHostMapping(std::function<void()> mount);

protected:
    // The connection kind's part.
    virtual bool RequiresAuthentication(const std::string& path) const;
    virtual bool IsKnownMethod(const HttpRequest& request) const = 0;
    virtual bool ExpectsBody(const HttpRequest& request, std::int64_t contentLength) const = 0;
    // The reply to a complete request; none answers 500.
    virtual std::unique_ptr<HttpResponse> CreateResponse(HttpRequest& request) = 0;
    // Prepares the place of the body; false answers 500. By default the body store of the request.
    virtual bool OpenUploadTarget(HttpRequest& request, std::int64_t contentLength, bool chunked);
    // The next body bytes in arrival order; false answers 500.
    virtual bool WriteBodyChunk(core::ByteView bytes);
    virtual void FinishBody(HttpRequest& request);
    virtual std::vector<std::string> GetDefaultDocuments() const;

    // For a reply made away from the server's threads: CreateResponse calls this and answers
    // none. The function it returns, called once from any thread, hands over the reply (none
    // answers 404), which is then written on the connection's strand.
    std::function<void(std::unique_ptr<HttpResponse>)> DeferResponse();

    // The file below the served root that a decoded request path names; empty when none. A
    // folder read maps to its first default document that exists. A read also tells `found` what
    // the returned path is (none when nothing is there), so the caller need not look again.
    std::string MapUrlToFile(const std::string& path, bool forWrite,
                             std::filesystem::file_status* found = nullptr) const;
    // The path below the served root that a read of a decoded request path names, as its names
    // are stored, without looking at what is there; empty when it leaves the root.
    std::string StoredPathOf(const std::string& path) const;
    // What MapUrlToFile gives a read of the request path whose StoredPathOf is `full`, for a
    // caller that has that already.
    std::string MapStoredPath(std::string full, std::filesystem::file_status* found = nullptr) const;
    const std::filesystem::path& rootPath() const { return root_path_; }
    const std::string& peerHostName() const { return peer_host_name_; }

private:
    void Close();
    void onHandshake(const std::error_code& error);

    void readHead(std::chrono::milliseconds deadline);
    void readMoreHead();
    void feedHead();
    void refuseUnauthenticated(const RequestHead& head);
    void dropRefusedBody();
    void lingerAndClose();
    void dropUntilPeerCloses();
    void startBody(const RequestHead& head);
    void readBody();
    void feedBody();
    void Route();
    bool isUpgradeRequest() const;
    bool Authenticate();

    void WriteResponseHead(int status);
    void WriteResponse();
    // What follows a write: the next pieces, the end of the reply, or the close of a reply whose
    // body could not be read.
    enum class AfterWrite { next, finish, close };
    static constexpr std::size_t kPiecesPerWrite = 4;
    // Writes one turn of the thread may send while the socket takes them.
    static constexpr std::size_t kDirectBurst = 8;
    // Write buffers beyond this are given back once their reply is done.
    static constexpr std::size_t kKeptWriteCapacity = 2 * kBodyPieceSize;
    bool fillPieces(ReplyBuffer& out, bool& last);
    void attachSocketWriter();
    void startWrite(std::size_t index, AfterWrite after);
    void writeDirect(std::size_t index, AfterWrite after);
    void waitWritable(std::size_t index, AfterWrite after);
    void onPieceWritten(const std::error_code& error, std::size_t index, AfterWrite after);
    struct NextWrite {
        std::size_t index;
        AfterWrite after;
    };
    // What follows the write of out_[index]: the next write, or none once the reply ended or the
    // connection closed.
    std::optional<NextWrite> nextWrite(std::size_t index, AfterWrite after);
    void FinishResponse();
    void CleanupRequest();

    bool AdmitsChannel();
    void UpgradeChannel(ChannelKind kind);
    void StartChannelRead();
    void onChannelRead(const std::error_code& error, std::size_t n, std::size_t index);
    void ParseChannelBytes(core::ByteView bytes);
    void DispatchControl(std::uint8_t type, core::ByteView payload);
    void DispatchData(std::uint8_t type, core::Bytes&& payload);
    void ArmHeartbeatTimer();
    void OnHeartbeatTimer(const std::error_code& error);
    void CloseChannel();
    void QueueFrame(core::Bytes frame, bool notify = false);
    void SendFrame();
    void FailNotifiedFrames();
    void ClaimClipboard(core::ByteView payload);
    void DropFiles(core::ByteView payload);

    using Strand = asio::strand<asio::any_io_executor>;
    // A timer whose waits' handlers run on the connection's strand. Typed with the strand itself: a
    // timer of the general executor type holds the strand in a heap block of its own, and each of
    // its pending waits makes another.
    using Timer = asio::steady_timer::rebind_executor<Strand>::other;

    // A time-out of reads or of writes. Its wait outlives the operations it covers: arming and
    // clearing only move the deadline, so an operation costs no timer call (each would reprogram
    // the reactor's timer descriptor); a wait that ends before the deadline waits for the rest.
    struct Deadline {
        explicit Deadline(const Strand& strand) : timer(strand) {}
        Timer timer;
        HandlerMemory memory;  // where its pending wait lives
        std::chrono::steady_clock::time_point due;
        bool armed = false;
        bool waiting = false;
        std::uint64_t wait = 0;  // numbers the pending wait; an earlier one that ends does nothing
    };
    void armTimer(Deadline& deadline, std::chrono::milliseconds timeout);
    void cancelTimer(Deadline& deadline);
    void waitFor(Deadline& deadline);

    ConnectionContext context_;
    TlsStream stream_;
    Strand strand_;
    // Where the pending read (the handshake's included) and the pending write live.
    HandlerMemory read_memory_;
    HandlerMemory write_memory_;
    Deadline read_timer_;
    Deadline write_timer_;

    const bool server_mode_;
    const std::filesystem::path root_path_;
    std::string peer_host_name_;

    RequestParser parser_;
    std::vector<std::uint8_t> pending_;  // received bytes not yet parsed
    std::array<std::uint8_t, 8192> read_chunk_{};
    std::unique_ptr<HttpRequest> request_;
    std::optional<RequestBodyStore> body_store_;
    std::optional<RequestBodyReader> body_reader_;
    bool closeAfterResponse_ = false;
    // The body of a request refused for want of credentials: read after its 401 and dropped.
    struct RefusedBody {
        bool chunked = false;
        std::int64_t length = 0;
    };
    std::optional<RefusedBody> refused_body_;
    std::uint64_t refused_budget_ = 0;  // bytes of it that may still be read

    std::unique_ptr<HttpResponse> response_;
    bool response_deferred_ = false;
    std::optional<ReplyBody> reply_body_;
    std::array<ReplyBuffer, 2> out_;  // the pieces on the wire and the next ones
    bool next_ok_ = true;  // the next pieces were all read
    bool next_last_ = false;
    // A reply of several writes sends its records without the stream's completions; until its end.
    std::unique_ptr<TlsSocketWriter> socket_writer_;
    std::size_t direct_taken_ = 0;  // bytes of the buffer being written that are sent

    bool authenticated_ = false;
    DigestState digest_state_;
    bool closed_ = false;

    // Channel state, meaningful once upgraded.
    ChannelEngine* const channels_;
    std::atomic<int> channel_kind_{0};
    std::array<core::Bytes, 2> channel_buffers_;  // filled alternately, by the read count's parity
    std::uint32_t read_count_ = 0;
    std::optional<core::ControlFrameParser> control_parser_;
    std::optional<core::DataFrameParser> data_parser_;
    bool new_content_ = false;  // the next clipboard format starts new content
    Timer heartbeat_timer_;
    bool heartbeat_running_ = false;
    Timer host_mapping_timer_;
    bool host_mapping_pending_ = false;
    struct QueuedFrame {
        core::Bytes bytes;
        bool notify = false;
    };
    std::deque<QueuedFrame> send_queue_;  // the front is being written
};

}  // namespace Velmar::Http
