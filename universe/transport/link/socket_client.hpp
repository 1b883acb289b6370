#pragma once

#include "core/bytes.hpp"
#include "core/device.hpp"
#include "universe/transport/http/channel_upgrade.hpp"
#include "universe/transport/link/peer_link_engine.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace Velmar::Http {

// What both channels of a client PC's link are made with. The defaults are the system's.
struct SocketClientSettings {
    // The server's certificate authority (PEM), the only anchor its certificate is checked against.
    std::filesystem::path ca_path;
    // This PC's device certificate with its key (PEM), issued by that authority; the server
    // grants a channel only to it.
    std::filesystem::path certificate_path;
    std::string key_pass_phrase = "Qm7bT2xw";

    // TCP connect and TLS handshake together; the alternate address is tried after its delay.
    std::chrono::milliseconds connect_timeout{2'000};
    std::chrono::milliseconds alternate_delay{600};
    std::chrono::milliseconds reconnect_delay{2'000};
    std::chrono::milliseconds head_timeout{5'000};
    std::chrono::milliseconds heartbeat_interval{1'000};
    // A channel closes once both together counted more ticks than this without a sign of life.
    int heartbeat_missed_limit = 10;
    // The longest the link thread waits for the engine to place the cursor after a focus-in.
    std::chrono::milliseconds focus_in_limit{5'000};
    // The server's share is mounted this long after its new hosts line was written, so the
    // resolver has seen the line.
    std::chrono::milliseconds host_mapping_delay{2'000};
};

// Where a channel connects to: the preferred address, maybe the other family's, the server's
// device address and this PC's index under that server.
struct ChannelTarget {
    asio::ip::tcp::endpoint primary;
    std::optional<asio::ip::tcp::endpoint> alternate;
    core::RadioAddress peer{};
    std::uint32_t index = 0;
};

// Lets waits of the link thread on other threads end as soon as the link is stopping.
class LinkStopSignal {
public:
    void raise();
    bool raised() const;
    // Runs the change under the lock and wakes the waiters.
    void notify(const std::function<void()>& change);
    // Waits until `done` (read under the lock) holds, the signal is raised or the limit passed;
    // answers `done`.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

// The lower-cased headers of a channel's 101 reply, or nothing when the head is malformed: it
// must end in an empty line, hold only CR, LF and printable ASCII, start with "HTTP/1.1 101" and
// have a non-empty name and value on every header line. Repeated headers are joined with ", ",
// except content-length, whose last value counts.
std::optional<std::map<std::string, std::string>> ParseUpgradeReply(std::string_view head);
// The reply grants the channel of that kind.
bool AcceptsUpgradeReply(const std::map<std::string, std::string>& headers, ChannelKind kind);

// One channel of a client PC to its server: TCP (racing the two address families when both are
// known), TLS against the server's authority, the upgrade request, the 101 head, then framed reads
// handed to the subclass, a send queue with one write in flight, heartbeat ticks, and a reconnect
// after every loss until Stop. Everything runs on the link's io_context (one thread); other
// threads only post through SendSocketFrame and Stop. Pending handlers hold the client; a
// handler of an earlier connection finds its generation outdated and does nothing.
class SocketClient : public std::enable_shared_from_this<SocketClient> {
public:
    virtual ~SocketClient();
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    // The first connect attempt, posted by the link once after creation.
    void PostConnect();
    // Ends the client for good: no reconnect, every handler ends. From any thread.
    void Stop();
    // Queues a copy of the bytes; dropped unless the channel has started. False for no bytes.
    bool SendSocketFrame(core::ByteView bytes);

    ChannelKind kind() const { return kind_; }
    std::uint8_t indexByte() const { return static_cast<std::uint8_t>(target_.index); }
    // Whether the upgrade request went out and the channel is not down since; from any thread.
    bool started() const { return started_flag_.load(); }
    // The family of the server address the started channel reached: 1 IPv4, 2 IPv6; 0 while down.
    std::uint8_t remoteFamily() const { return remote_family_.load(); }
    asio::any_io_executor executor() const { return context_.get_executor(); }

protected:
    SocketClient(PeerLinkEngine& engine, asio::io_context& context, ChannelTarget target, ChannelKind kind,
                 const SocketClientSettings& settings, std::atomic<int>& missed_heartbeats, bool sends_heartbeats);

    // The channel's own part, on the link thread. OnChannelStart runs right after the upgrade
    // request was queued; OnChannelDown when a started channel ends; OnStopped once, at Stop.
    virtual void OnChannelStart() = 0;
    virtual void OnChannelDown() = 0;
    virtual void ParseStream(core::ByteView bytes) = 0;
    virtual void OnStopped() {}

    // Closes the connection (a reconnect follows while enabled). Link thread only.
    void Disconnect();
    bool connected() const { return state_ == State::handshaking || state_ == State::started || state_ == State::framed; }
    void queueFrame(core::Bytes frame);
    void resetMissedHeartbeats() { missed_heartbeats_.store(0); }
    const SocketClientSettings& settings() const { return settings_; }
    // The server's address of the current connection, its port and its host name (index 0x0A).
    const asio::ip::tcp::endpoint& remoteEndpoint() const { return remote_; }
    const ChannelTarget& target() const { return target_; }
    const std::string& serverHostName() const { return server_name_; }

    PeerLinkEngine& engine_;

private:
    enum class State { idle, connecting, handshaking, started, framed, waiting, stopped };
    struct Attempt;

    void Connect();
    std::shared_ptr<asio::ssl::context> CreateTlsContext();
    void startAttempt(int which);
    void onConnect(std::uint64_t generation, int which, const std::error_code& error);
    void onHandshake(std::uint64_t generation, const std::error_code& error);
    void ReadResponseHead();
    void onHead(std::uint64_t generation, const std::error_code& error, std::size_t head_length);
    void StartRead();
    void WriteNext();
    void ArmHeartbeatTimer();
    void OnHeartbeatTimer();
    void closeAttempts();

    asio::io_context& context_;
    const ChannelTarget target_;
    const ChannelKind kind_;
    const SocketClientSettings settings_;
    std::atomic<int>& missed_heartbeats_;
    const bool sends_heartbeats_;
    const std::string ca_name_;      // the common name of the server's authority
    const std::string server_name_;  // the common name of the server's own certificate

    State state_ = State::idle;
    bool enabled_ = true;
    std::atomic<bool> started_flag_{false};
    std::atomic<std::uint8_t> remote_family_{0};
    asio::ip::tcp::endpoint remote_;  // link thread
    std::uint64_t generation_ = 0;
    std::shared_ptr<asio::ssl::context> tls_;
    std::array<std::shared_ptr<Attempt>, 2> attempts_;  // primary, alternate
    std::array<bool, 2> failed_{};
    std::shared_ptr<Attempt> current_;
    asio::steady_timer connect_timer_;
    asio::steady_timer alternate_timer_;
    asio::steady_timer head_timer_;
    asio::steady_timer heartbeat_timer_;
    asio::steady_timer retry_timer_;
};

}  // namespace Velmar::Http
