#pragma once

#include "core/device.hpp"
#include "core/pipe_frame.hpp"
#include "platform/pipe.hpp"
#include "platform/root.hpp"
#include "platform/sessions.hpp"
#include "core/pipe_frame_parser.hpp"

#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Velmar::Host {

// What the service pipe server needs of the engine it serves. The server calls these on its own
// strand; the engine posts anything longer onto its own contexts.
class ServicePipeEngine {
public:
    virtual ~ServicePipeEngine() = default;

    virtual core::OperatingMode mode() const = 0;
    virtual core::RadioAddress radioAddress() const = 0;
    virtual std::string htmlEventName() const = 0;
    virtual std::string richTextEventName() const = 0;

    virtual bool hasConsoleUserToken() const = 0;
    // Stores or (with nothing) closes and clears the console user's token.
    virtual void setConsoleUserToken(std::optional<platform::sessions::Token> token) = 0;

    // After a good hello: the server engine reports its device states, the client engine its link.
    virtual void onHello() = 0;
    // Every command after the hello other than the hello and the session id.
    virtual void dispatchPipeCommand(const core::ParsedPipeFrame& frame) = 0;
    // The engine's half of cancelling a rich-text exchange (the clipboard owner is released).
    virtual void cancelRichTextExchange() = 0;
    // The desktop program went away: what it left outstanding is cancelled towards the peers.
    virtual void onPipeConnectionClosed(bool rich_text_was_outstanding, bool file_list_was_requested) = 0;
    // The pipe is gone; after a stop the engine continues its stop chain.
    virtual void onPipeIdle(bool stop_requested) = 0;
};

// The engine program's end of the service pipe. Everything but SendPipeFrame runs on the strand
// given at creation (strand 0 of the engine's io context B). One desktop program at a time; the
// pipe is offered again 2 s after a connection ends.
class ServicePipeServer : public std::enable_shared_from_this<ServicePipeServer> {
public:
    // The pipe's Windows name for a session: the desktop program of another session never finds it.
    static std::string pipeName(std::uint32_t session);
    // The largest heap payload the engine takes per command: a frame announcing more ends the
    // connection instead of making the engine allocate on the sender's word.
    static std::uint32_t maxHeapPayload(std::uint8_t code);

    enum class PipeServerState : std::uint32_t { idle = 0, waiting = 1, listening = 2, connected = 3, closed = 4 };

    struct Options {
        std::chrono::milliseconds retry_delay{2000};
        // The pipe has one instance: a client that has not sent a good hello by then is closed, so
        // a silent one cannot keep the desktop program out.
        std::chrono::milliseconds hello_timeout{10000};
        // Bytes of event frames that may wait for a desktop program that does not read; one more
        // frame closes the connection, as if the program had gone.
        std::size_t write_queue_limit = 4u << 20;
    };

    static std::shared_ptr<ServicePipeServer> create(ServicePipeEngine& engine, asio::strand<asio::any_io_executor> strand,
                                                     platform::Root root, Options options);
    ServicePipeServer(const ServicePipeServer&) = delete;
    ServicePipeServer& operator=(const ServicePipeServer&) = delete;

    void StartServicePipe();
    void StopServicePipe();  // final
    // From any thread: false without effect unless a desktop program is connected. True means the
    // frame was handed to the strand, not that it was written.
    bool SendPipeFrame(std::uint8_t code, std::uint8_t parameter, const std::uint8_t* data, std::size_t length);
    // A peer of another software version: told now, or right after the next hello.
    void ReportVersionMismatch();
    // Raised by the clipboard code when its request frame went out.
    void setRichTextOutstanding();
    void clearRichTextOutstanding();
    void setFileListRequested();

    PipeServerState state() const { return state_.load(); }

private:
    ServicePipeServer(ServicePipeEngine& engine, asio::strand<asio::any_io_executor> strand, platform::Root root,
                      Options options);

    enum Pending : std::uint32_t { kAcceptPending = 1, kWritePending = 2, kReadPending = 4 };

    bool CreateServicePipe();
    void AcceptServicePipeClient();
    void onAccept(std::error_code ec, platform::PipeStream stream);
    void ReadServicePipe();
    void onRead(std::error_code ec, std::size_t count);
    void ParsePipeBytes(core::ByteView bytes);
    void DispatchPipeCommand(const core::ParsedPipeFrame& frame);
    void onHello(const core::ParsedPipeFrame& frame);
    void onSessionId(const core::ParsedPipeFrame& frame);
    void WriteServicePipeQueue();
    void ClosePipeConnection();
    void OnPipeIdle();
    void ArmPipeRetryTimer();
    void ArmHelloTimer();
    bool CancelRichTextExchange();

    ServicePipeEngine& engine_;
    asio::strand<asio::any_io_executor> strand_;
    platform::Root root_;
    Options options_;
    std::unique_ptr<platform::PipeListener> listener_;
    std::optional<platform::PipeStream> stream_;
    std::array<std::vector<std::uint8_t>, 2> read_buffers_;
    asio::steady_timer retry_timer_;
    asio::steady_timer hello_timer_;
    std::deque<std::vector<std::uint8_t>> write_queue_;
    std::size_t queued_bytes_ = 0;
    std::uint64_t connections_ = 0;  // tells a connection's hello timer from an earlier one's
    std::uint32_t pending_ = 0;
    std::uint32_t read_counter_ = 0;
    core::PipeFrameParser parser_;
    std::uint32_t session_id_;
    std::optional<std::uint32_t> client_session_;
    bool stop_requested_ = false;
    bool hello_done_ = false;
    std::atomic<PipeServerState> state_{PipeServerState::idle};
    std::atomic<bool> rich_text_outstanding_{false};
    std::atomic<bool> file_list_requested_{false};
    std::atomic<bool> version_mismatch_pending_{false};
};

}  // namespace Velmar::Host
