#pragma once

#include "core/bytes.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

namespace Velmar::Http {

class ConnBase;

// The control and data lock of one device slot. A sender on a slot's channel holds the slot's
// lock while it walks the live connections; every change of the live set holds all of them.
struct ChannelSlot {
    std::mutex control;
    std::mutex data;
};

// The live connections of one server, and those that have closed but are not yet destroyed, so
// a stop can wait until the last one is gone. Shared by the server and each of its connections.
class ConnectionRegistry {
public:
    static constexpr int kSlotCount = 6;
    // `slotLocks`: whether changes also take the six slot lock pairs (server mode, where channel
    // senders walk the live set under one slot lock).
    explicit ConnectionRegistry(bool slotLocks) : slot_locks_(slotLocks) {}
    ConnectionRegistry(const ConnectionRegistry&) = delete;
    ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

    // Enters the connection and starts it.
    void Register(const std::shared_ptr<ConnBase>& connection);
    // A closed connection moves from the live to the retired set.
    void Unregister(ConnBase* connection);
    // The connection's destructor: it leaves the retired set, which may drain the registry.
    void Retire(ConnBase* connection);

    // Closing: the registry drains once nothing is registered. Every live connection is asked
    // to close either way (closing false: the peer tables were cleared).
    void SetServerClosing(bool closing);
    // Blocks until the registry has drained after SetServerClosing(true).
    void WaitDrained();
    // After a stop: both sets empty, closing and drained cleared.
    void Reset();

    // Asks every live connection of the device slot to close.
    void CloseSlotConnections(int slot);
    // Asks every live channel of the slot and kind other than `newer` to close: a client that
    // opens a channel anew has given up the old one.
    void CloseOlderChannels(const ConnBase* newer, int slot, int kind);
    // The first live channel of the slot and kind (1 control, 2 data), found under the slot's
    // lock, queues the frame; false when the slot has no such channel.
    bool SendToSlot(int slot, int kind, core::Bytes frame, bool notify);
    // Every live data channel of the slot drops its half-received frame.
    void ResetDataReceivers(int slot);
    // Ticks without a heartbeat of the client PC in a slot, shared by its two channels.
    std::atomic<std::int32_t>& missedHeartbeats(int slot) { return missed_heartbeats_[static_cast<std::size_t>(slot)]; }
    std::size_t LiveCount();

    // A channel sender holds its slot's lock while it walks the live connections.
    ChannelSlot& slot(int index) { return slots_[static_cast<std::size_t>(index)]; }

private:
    void lock();
    void unlock();
    // Under the lock: signals the drain when closing and both sets are empty.
    void signalDrainedIfEmpty();

    bool slot_locks_;
    std::mutex mutex_;
    std::array<ChannelSlot, kSlotCount> slots_;
    std::array<std::atomic<std::int32_t>, kSlotCount> missed_heartbeats_{};
    std::set<std::shared_ptr<ConnBase>> live_;
    std::set<ConnBase*> retired_;
    bool closing_ = false;
    bool drained_ = false;
    std::condition_variable drained_signal_;
};

}  // namespace Velmar::Http
