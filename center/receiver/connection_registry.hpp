#pragma once

#include "center/receiver/manual_event.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace Velmar::Http::Receiver {

class Connection;

// The server's accepted connections: live from acceptance until their Close, then closing until
// their destructor has run. While the server stops it signals the drained event once both sets
// are empty. Called from the receiver threads and from the stopping core thread.
class ConnectionRegistry {
public:
    explicit ConnectionRegistry(ManualEvent& drained) : drained_(drained) {}
    ConnectionRegistry(const ConnectionRegistry&) = delete;
    ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

    // Keeps the connection and posts its start.
    void Register(const std::shared_ptr<Connection>& connection);
    // From the connection's Close.
    void Remove(const Connection& connection);
    // From the connection's destructor.
    void Destroyed(const Connection& connection);
    // The server stops: closes every live connection, or signals the drained event when none is left.
    void BeginDrain();
    // Forgets everything once the server has stopped.
    void Reset();

private:
    void signalWhenDrained();

    ManualEvent& drained_;
    std::mutex mutex_;
    std::map<const Connection*, std::shared_ptr<Connection>> live_;
    std::set<const Connection*> closing_;
    bool closing_flag_ = false;
    bool drained_flag_ = false;
};

}  // namespace Velmar::Http::Receiver
