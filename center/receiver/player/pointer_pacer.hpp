#pragma once

#include "core/pointer_event.hpp"

#include <deque>
#include <optional>

namespace Velmar::Http::Receiver {

// How a mirroring window's pointer events leave for the engine program: one at once when the
// pacing timer is idle, then at most one per expiry of the caller's timer, in order. Events
// without buttons or wheel (moves, the last button's release) are thinned to the latest while
// they wait: the device needs only where the pointer is now, while every press, release and wheel
// turn must arrive. Touched on the pointer strand only.
class PointerPacer {
public:
    // The event to send now, after which the caller arms its timer; nothing when it waits.
    std::optional<core::PointerEvent> offer(const core::PointerEvent& event);
    // The timer expired: the next event to send, after which the caller arms the timer again;
    // nothing when none waits (the pacer is then idle).
    std::optional<core::PointerEvent> expired();
    // The timer was cancelled or failed: idle, keeping what waits for the next offer.
    void disarm() { armed_ = false; }
    // Playback stopped: idle, and what waited is dropped.
    void clear();
    bool armed() const { return armed_; }
    std::size_t waiting() const { return queue_.size(); }

private:
    std::deque<core::PointerEvent> queue_;
    bool armed_ = false;
};

}  // namespace Velmar::Http::Receiver
