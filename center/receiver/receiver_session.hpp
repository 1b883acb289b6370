#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Velmar::Http::Receiver {

class Connection;
class Pairing;
class RaopMirror;
class RaopNtp;
class RaopRtp;
class ReceiverContext;
class Stream;

// One mirrored screen: a sender's RTSP session (made by FindSession, kept in the context's
// session map) or the stream of a client device (made by its connection). The lParam of every
// mirroring message of the hidden main window; the GUI thread sets its window, the strands of the
// sender's connections everything else.
struct ReceiverSession {
    ReceiverSession(ReceiverContext& context, asio::io_context& io, asio::ip::tcp::endpoint local_endpoint,
                    asio::ip::tcp::endpoint remote_endpoint, std::string peer_address, std::int32_t device_index);
    ~ReceiverSession();
    ReceiverSession(const ReceiverSession&) = delete;
    ReceiverSession& operator=(const ReceiverSession&) = delete;

    ReceiverContext& context;
    // The receiver io_context of the connection that made it.
    asio::io_context& io;
    asio::ip::tcp::endpoint local_endpoint;
    asio::ip::tcp::endpoint remote_endpoint;
    std::string peer_address;
    // The device slot of the sender; -1 when it is not one of the configured devices.
    std::int32_t device_index = -1;
    // The decoder the session's video goes to.
    std::shared_ptr<Stream> stream;
    // The mirroring window the GUI thread made for the session; the receiver only tests it.
    std::shared_ptr<void> mirror_window;
    // Asks the connection that made the session to close (the window's close box); callable from
    // any thread, it only posts to the connection's strand.
    std::function<void()> close_connection;

    // A sender's session only. The connection that made it: compared, never followed, since
    // that connection takes its sessions out of the map before it goes.
    const Connection* connection = nullptr;
    std::unique_ptr<Pairing> pairing;
    // 0 new, 1 pair-setup answered, 2 pair-verify answered, 3 stream key step open, 4 SETUP answered.
    std::atomic<std::uint32_t> stage{0};
    // Timing client, audio stream and mirroring stream, from a keyed SETUP on.
    std::shared_ptr<RaopNtp> timing;
    std::shared_ptr<RaopRtp> audio;
    std::shared_ptr<RaopMirror> mirror;
    // A sender may reach its session over several connections at once: each request that uses
    // the session, and each connection's close, holds this while it does.
    std::mutex exchange_mutex;

    std::string setupId() const;
    void setSetupId(std::string id);
    // A sender's session counts one stream for each of its three stream objects; the count is
    // set before the first keyed SETUP, whose objects take those places, and each later object
    // adds one. The object whose end brings the count to 0 ends the session: the window is
    // destroyed and the decoder released.
    void ExpectStreams(std::uint32_t count);
    void StreamMade();
    void StreamEnded();
    // The session leaves its connection: its stream objects are let go, and the places of those
    // never made count as ended.
    void Release();

private:
    mutable std::mutex mutex_;
    std::string setup_id_;
    std::uint32_t stream_count_ = 0;
    std::uint32_t unfilled_ = 0;
};

}  // namespace Velmar::Http::Receiver
