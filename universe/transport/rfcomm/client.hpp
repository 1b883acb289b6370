#pragma once

#include "core/bytes.hpp"
#include "core/device.hpp"
#include "core/session_frame.hpp"
#include "platform/rfcomm.hpp"
#include "platform/root.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

namespace Velmar::Rfcomm {

// What the client asks of the client engine that owns it. Called on the client's executor.
class ClientPort {
public:
    virtual ~ClientPort() = default;
    // The Bluetooth session came up (the server's hello) or went down.
    virtual void sessionLinkChanged(bool up) = 0;
    // The server speaks another protocol version: tell the desktop program now, or after its next
    // hello when no desktop program is connected.
    virtual void reportVersionMismatch() = 0;
    // The RFCOMM channel on which the server's radio offers the session service; nothing while it
    // offers none.
    virtual std::optional<std::uint32_t> sessionChannel(const core::RadioAddress& server) = 0;
};

// The address and certificate exchange over the session, whose jobs run on the client engine's
// strands. Called on the client's executor.
class ClientExchange {
public:
    virtual ~ClientExchange() = default;
    // A connection is made: no certificate request of the last one is outstanding any more.
    virtual void connected() = 0;
    // The server's hello was answered with this PC's.
    virtual void serverHello(const core::RadioAddress& server) = 0;
    // Every frame the client itself does not act on.
    virtual void frame(const core::RadioAddress& server, const core::SessionFrame& frame) = 0;
};

// The client PC's end of the RFCOMM session with the selected server: connects from the local
// radio, answers the server's hello with its own, and reconnects a while after every loss for as
// long as it is enabled. Everything runs on the executor it is given; the public calls may come
// from any thread.
class Client : public std::enable_shared_from_this<Client> {
public:
    // The most bytes one read takes.
    static constexpr std::size_t kReadSize = 1024;

    struct Options {
        asio::any_io_executor executor;
        platform::Root root;
        core::RadioAddress local_radio{};
        // This PC's part of the hello: kind, version bytes and primary screen size.
        core::ClientHello hello{};
        std::chrono::milliseconds reconnect_wait{2000};
        // The exchange's jobs; without them those frames are ignored.
        ClientExchange* exchange = nullptr;
    };

    enum class State : std::uint8_t { Idle, Waiting, Connecting, Connected, Closing };

    static std::shared_ptr<Client> create(ClientPort& port, Options options);
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The server to connect to; a connected link to another server is closed and made again.
    void SelectServer(const core::RadioAddress& server);
    // The client should be connected: connects unless a connection is under way.
    void Enable();
    // No more connecting; an open link is closed.
    void Disable();
    // Closes the link; while the client stays enabled it connects again after the wait.
    void CloseAndReconnect();
    // The client engine stored a new list of known servers: a mismatch is reported once more.
    void ClearVersionWarning();
    // Any thread: false without sending while the link is not connected or the frame is empty.
    bool SendRfcommFrame(core::ByteView frame);

    // On the executor, for tests and logs.
    State state() const { return state_; }
    // Any thread.
    bool connected() const { return connected_; }

private:
    Client(ClientPort& port, Options options);

    bool connectCondition() const;
    void startStep();
    void Connect();
    void doRead();
    void onRead(std::error_code ec, std::size_t n, std::size_t buffer);
    // true asks to close the link.
    bool Dispatch(const core::SessionFrame& frame);
    bool onServerHello(core::ByteView payload);
    void queue(core::Bytes frame);
    void StartWrite();
    void closeStep();

    ClientPort& port_;
    Options options_;
    asio::steady_timer timer_;
    std::optional<platform::RfcommSocket> socket_;
    State state_ = State::Idle;
    std::atomic<bool> connected_{false};
    bool enabled_ = false;
    bool reading_ = false;
    bool writing_ = false;
    bool version_warning_sent_ = false;
    std::optional<core::RadioAddress> server_;
    std::size_t read_count_ = 0;
    std::array<core::Bytes, 2> read_buffers_;
    std::optional<core::SessionFrameReceiver> receiver_;
    std::deque<core::Bytes> send_queue_;
};

}  // namespace Velmar::Rfcomm
