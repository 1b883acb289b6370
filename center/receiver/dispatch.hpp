#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Velmar::Http::Receiver {

class Connection;
class HttpResponse;
class ReceiverContext;
struct HttpRequest;
struct ReceiverSession;

// What the routing knows of the connection a request came on.
struct SenderPeer {
    ReceiverContext& context;
    const Connection* connection;
    asio::io_context& io;
    asio::ip::tcp::endpoint local_endpoint;
    asio::ip::tcp::endpoint remote_endpoint;
    std::string peer_address;
    std::int32_t device_index = -1;
    // Asks the connection to close, from any thread; a session made here keeps it for its window.
    std::function<void()> close_connection = {};
};

// The reply to a sender's complete request, by method and path, with the session the request
// needs; on the strand of the sender's connection.
std::unique_ptr<HttpResponse> Dispatch(const SenderPeer& peer, const HttpRequest& request);

// With a setup id the session that SETUP gave it (any stage); without, the session of the
// peer's address when it reached `min_stage`, made (stage 0, with its pairing) when there is
// none and `min_stage` is 0. Null when none fits.
std::shared_ptr<ReceiverSession> FindSession(const SenderPeer& peer, std::uint32_t min_stage, const std::string& setup_id);

}  // namespace Velmar::Http::Receiver
