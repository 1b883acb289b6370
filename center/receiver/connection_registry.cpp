#include "center/receiver/connection_registry.hpp"

#include "center/receiver/connection.hpp"

namespace Velmar::Http::Receiver {

void ConnectionRegistry::Register(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex_);
    if (live_.emplace(connection.get(), connection).second) connection->PostStart();
}

void ConnectionRegistry::Remove(const Connection& connection) {
    std::shared_ptr<Connection> last;  // released after the lock: it may be the last reference
    std::lock_guard lock(mutex_);
    const auto found = live_.find(&connection);
    if (found == live_.end()) return;
    last = std::move(found->second);
    live_.erase(found);
    closing_.insert(&connection);
}

void ConnectionRegistry::Destroyed(const Connection& connection) {
    std::lock_guard lock(mutex_);
    closing_.erase(&connection);
    signalWhenDrained();
}

void ConnectionRegistry::BeginDrain() {
    std::lock_guard lock(mutex_);
    closing_flag_ = true;
    signalWhenDrained();
    for (const auto& [address, connection] : live_) connection->PostClose();
}

void ConnectionRegistry::Reset() {
    std::lock_guard lock(mutex_);
    live_.clear();
    closing_.clear();
    closing_flag_ = false;
    drained_flag_ = false;
}

void ConnectionRegistry::signalWhenDrained() {
    if (closing_flag_ && !drained_flag_ && live_.empty() && closing_.empty()) {
        drained_flag_ = true;
        drained_.set();
    }
}

}  // namespace Velmar::Http::Receiver
