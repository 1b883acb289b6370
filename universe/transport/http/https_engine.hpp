#pragma once

#include "core/device.hpp"

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <filesystem>

namespace Velmar::Http {

class ChannelEngine;
class DigestNonceRegistry;

// Who sits in a device slot: its device address and its index byte (the peer host name is made
// of both).
struct PeerIdentity {
    core::RadioAddress address{};
    std::uint8_t index = 0;
};

// What the HTTPS server and its connections need of the engine that owns them. The engine
// outlives the server; every call may come from a server thread.
class HttpsEngine {
public:
    virtual ~HttpsEngine() = default;

    // Read when a connection is made: only connections of a server-mode engine become channels,
    // and the mode picks the credential pair a connection accepts.
    virtual core::OperatingMode mode() const = 0;
    // The Home folder that connections serve; copied by each connection when it is made.
    virtual std::filesystem::path shareRoot() const = 0;
    // The identity of device slot 0-5 (server mode), for the connection's peer host name.
    virtual PeerIdentity peerIdentity(int slot) const = 0;
    // The engine's registry of Digest nonces, shared by all connections of its server.
    virtual DigestNonceRegistry& digestNonces() = 0;
    // An executor of the engine's io_context, on which the listen retry waits.
    virtual asio::any_io_executor executor() = 0;
    // Empties the WebDAV lock table, which lives no longer than one listen.
    virtual void clearLocks() = 0;
    // What the control and data channels of client PCs reach; an engine without one grants no
    // channel.
    virtual ChannelEngine* channels() { return nullptr; }
};

}  // namespace Velmar::Http
