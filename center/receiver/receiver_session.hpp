#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Velmar::Http::Receiver {

class ReceiverContext;
class Stream;

// One mirrored screen: the stream of a client device (made by its connection). The lParam of every
// mirroring message of the hidden main window; the GUI thread sets its window, the connection's
// strand everything else.
struct ReceiverSession {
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
};

}  // namespace Velmar::Http::Receiver
