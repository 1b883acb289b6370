#pragma once

#include "core/bytes.hpp"
#include "core/device.hpp"
#include "core/session_frame.hpp"
#include "platform/bluetooth.hpp"
#include "platform/rfcomm.hpp"
#include "platform/root.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Velmar::Rfcomm {

// What the client asks of the client engine that owns it. Called on the client's executor.
class ClientPort {
public:
    virtual ~ClientPort() = default;
    // Besides the client's own enable and a selected server: the operation switch is on and the
    // configured radio is there.
    virtual bool mayConnect() const = 0;
    // The Bluetooth session came up (the server's hello) or went down.
    virtual void sessionLinkChanged(bool up) = 0;
    // The server speaks another protocol version: tell the desktop program now, or after its next
    // hello when no desktop program is connected.
    virtual void reportVersionMismatch() = 0;

    // Whether the input is at this PC now, by either link.
    virtual bool inputHere() const = 0;
    // The position and edge-return bits of a hello's or a focus-in's flags.
    virtual void applyFocusFlags(std::uint8_t flags) = 0;
    // The input comes here by the session: the cursor goes to the coordinate along the edge that
    // faces the server (stays where it is without one, or while a drag is held), and the return
    // edge is watched or not.
    virtual void takeInput(std::optional<std::uint16_t> coordinate, bool drag_held, bool watch_edge) = 0;
    // Only the cursor's clip goes and local input is no longer watched; the input stays where it is.
    virtual void releaseClip() = 0;
    // The input went back to the server (with a drag under way, this PC's drag goes on there).
    virtual void leaveInput(bool drag) = 0;
    // Under the kept clipboard text's lock: hands the text to `send` when some is kept and forgets
    // it when `send` returns true. False when `send` failed.
    virtual bool sendKeptClipboardText(const std::function<bool(core::ByteView)>& send) = 0;
    // The server's clipboard text, for this PC's clipboard.
    virtual void applyServerClipboardText(core::ByteView text) = 0;
    // The server kept the input here after a return: the edge is watched again.
    virtual void returnRefused() = 0;
    // The server has taken the input back.
    virtual void switchAcknowledged() = 0;
    // The last disable has run its course: the engine's run may end.
    virtual void clientFinished() = 0;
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
// radio to the server's session service, answers the server's hello with its own, follows the
// focus and clipboard messages, and reconnects a while after every loss for as long as it is
// enabled. Everything runs on the executor it is given; the public calls may come from any thread.
class Client : public std::enable_shared_from_this<Client> {
public:
    // The most bytes one read takes.
    static constexpr std::size_t kReadSize = 1024;

    struct Options {
        asio::any_io_executor executor;
        // Where the blocking service lookups before a connect run.
        asio::any_io_executor lookup_executor;
        platform::Root root;
        // The stack the service lookups and the radio's connectable switch go to; outlives the client.
        platform::Bluetooth* bluetooth = nullptr;
        core::RadioAddress local_radio{};
        // This PC's part of the hello: kind, version bytes and primary screen size.
        core::ClientHello hello{};
        // The server's session service, and its HID service whose records are refreshed too.
        std::string service_class;
        std::string hid_service_class;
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
    // The client should be connected: connects unless a connection is under way. The radio takes
    // incoming connections while the client works, and is given back its own setting when the
    // client goes idle.
    void EnableBluetoothIncoming();
    // No more connecting; an open link is closed. After a final disable nothing enables the client
    // again, and once idle it tells the port it has finished.
    void PostDisable(bool final);
    // Closes the link; while the client stays enabled it connects again after the wait.
    void CloseAndReconnect();
    // The client engine stored a new list of known servers: a mismatch is reported once more.
    void ClearVersionWarning();
    // The primary screen's new size: the hello goes again when it changed and the link is up.
    void PostScreenSize(std::uint16_t width, std::uint16_t height);
    // Any thread: false without sending while the link is not connected or the frame is empty.
    bool SendRfcommFrame(core::ByteView frame);

    // On the executor, for tests and logs.
    State state() const { return state_; }
    // Any thread.
    bool connected() const { return connected_; }

private:
    Client(ClientPort& port, Options options);

    bool connectCondition() const;
    void enableStep();
    void startStep();
    void refreshServiceRecords();
    void idleStep();
    void Connect();
    void doRead();
    void onRead(std::error_code ec, std::size_t n, std::size_t buffer);
    // true asks to close the link.
    bool Dispatch(const core::SessionFrame& frame);
    bool onServerHello(core::ByteView payload);
    bool onFocusOut(core::ByteView payload);
    void applyFocusFlags(std::uint8_t flags);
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
    bool final_ = false;
    // Whether the radio took incoming connections before the client was enabled; unknown at first.
    std::optional<bool> saved_connectable_;
    bool reading_ = false;
    bool writing_ = false;
    bool version_warning_sent_ = false;
    // Bit 5 of the last focus flags: clipboard text may cross the session.
    bool clipboard_allowed_ = false;
    std::optional<core::RadioAddress> server_;
    std::size_t read_count_ = 0;
    std::array<core::Bytes, 2> read_buffers_;
    std::optional<core::SessionFrameReceiver> receiver_;
    std::deque<core::Bytes> send_queue_;
};

}  // namespace Velmar::Rfcomm
