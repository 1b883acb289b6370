#pragma once

#include <atomic>
#include <cstdint>

namespace Velmar::Http::Receiver {

// A playback clock that runs on from where it was last set, at its own speed. Times are seconds
// of the monotonic clock, passed in by the caller. The serial is atomic because the clock's owner
// and the threads that sync other clocks to it read it apart; the other fields belong to one
// thread at a time (the mirroring window keeps the clocks that two threads touch under a lock).
struct MediaClock {
    // Clocks further apart than this are not compared: one of them jumped.
    static constexpr double kNoSyncThreshold = 10.0;

    double pts = 0.0;
    double pts_drift = 0.0;
    double last_updated = 0.0;
    double speed = 1.0;
    std::atomic<std::int32_t> serial{-1};

    void init(double now);
    // NaN until set.
    double get(double now) const;
    void setAt(double value, std::int32_t value_serial, double time);
    void setSpeed(double value, double now);
    // Takes the other clock's time when this one has none or is more than 10 s away from it.
    void syncTo(const MediaClock& other, double now);
};

}  // namespace Velmar::Http::Receiver
