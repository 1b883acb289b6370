#include "universe/transport/http/connection_registry.hpp"

#include "universe/transport/http/conn_base.hpp"

#include <algorithm>
#include <vector>

namespace Velmar::Http {

void ConnectionRegistry::lock() {
    mutex_.lock();
    if (!slot_locks_) return;
    for (ChannelSlot& slot : slots_) {
        slot.control.lock();
        slot.data.lock();
    }
}

void ConnectionRegistry::unlock() {
    if (slot_locks_) {
        for (ChannelSlot& slot : slots_) {
            slot.data.unlock();
            slot.control.unlock();
        }
    }
    mutex_.unlock();
}

void ConnectionRegistry::Register(const std::shared_ptr<ConnBase>& connection) {
    lock();
    const bool added = live_.insert(connection).second;
    unlock();
    if (added) connection->Start();
}

void ConnectionRegistry::Unregister(ConnBase* connection) {
    lock();
    const auto it = std::find_if(live_.begin(), live_.end(), [connection](const auto& c) { return c.get() == connection; });
    if (it != live_.end()) {
        live_.erase(it);
        retired_.insert(connection);
    }
    unlock();
}

void ConnectionRegistry::Retire(ConnBase* connection) {
    lock();
    retired_.erase(connection);
    signalDrainedIfEmpty();
    unlock();
}

void ConnectionRegistry::signalDrainedIfEmpty() {
    if (closing_ && !drained_ && live_.empty() && retired_.empty()) {
        drained_ = true;
        drained_signal_.notify_all();
    }
}

void ConnectionRegistry::SetServerClosing(bool closing) {
    std::vector<std::shared_ptr<ConnBase>> to_close;
    lock();
    closing_ = closing;
    signalDrainedIfEmpty();
    to_close.assign(live_.begin(), live_.end());
    unlock();
    for (const auto& connection : to_close) connection->PostClose();
}

void ConnectionRegistry::WaitDrained() {
    std::unique_lock guard(mutex_);
    drained_signal_.wait(guard, [this] { return drained_; });
}

void ConnectionRegistry::Reset() {
    lock();
    live_.clear();
    retired_.clear();
    closing_ = false;
    drained_ = false;
    unlock();
}

void ConnectionRegistry::CloseSlotConnections(int slot) {
    std::vector<std::shared_ptr<ConnBase>> to_close;
    {
        std::lock_guard guard(mutex_);
        for (const auto& connection : live_)
            if (connection->slot() == slot) to_close.push_back(connection);
    }
    for (const auto& connection : to_close) connection->PostClose();
}

void ConnectionRegistry::CloseOlderChannels(const ConnBase* newer, int slot, int kind) {
    std::vector<std::shared_ptr<ConnBase>> to_close;
    {
        std::lock_guard guard(mutex_);
        for (const auto& connection : live_)
            if (connection.get() != newer && connection->slot() == slot && connection->channelKind() == kind)
                to_close.push_back(connection);
    }
    for (const auto& connection : to_close) connection->PostClose();
}

// Channels exist in server mode only, where every change of the live set holds the slot locks.
bool ConnectionRegistry::SendToSlot(int slot, int kind, core::Bytes frame, bool notify) {
    if (!slot_locks_) return false;
    ChannelSlot& locks = slots_[static_cast<std::size_t>(slot)];
    std::lock_guard guard(kind == 1 ? locks.control : locks.data);
    for (const auto& connection : live_) {
        if (connection->slot() == slot && connection->channelKind() == kind) {
            connection->PostSendFrame(std::move(frame), notify);
            return true;
        }
    }
    return false;
}

void ConnectionRegistry::ResetDataReceivers(int slot) {
    if (!slot_locks_) return;
    std::lock_guard guard(slots_[static_cast<std::size_t>(slot)].data);
    for (const auto& connection : live_)
        if (connection->slot() == slot && connection->channelKind() == 2) connection->PostResetDataReceiver();
}

std::size_t ConnectionRegistry::LiveCount() {
    std::lock_guard guard(mutex_);
    return live_.size();
}

}  // namespace Velmar::Http
