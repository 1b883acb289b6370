#include "center/receiver/player/media_clock.hpp"

#include <cmath>
#include <limits>

namespace Velmar::Http::Receiver {

void MediaClock::init(double now) {
    speed = 1.0;
    setAt(std::numeric_limits<double>::quiet_NaN(), -1, now);
}

double MediaClock::get(double now) const { return pts_drift + now - (now - last_updated) * (1.0 - speed); }

void MediaClock::setAt(double value, std::int32_t value_serial, double time) {
    pts = value;
    last_updated = time;
    pts_drift = value - time;
    serial.exchange(value_serial);
}

void MediaClock::setSpeed(double value, double now) {
    setAt(get(now), serial.load(), now);
    speed = value;
}

void MediaClock::syncTo(const MediaClock& other, double now) {
    const double mine = get(now);
    const double theirs = other.get(now);
    if (!std::isnan(theirs) && (std::isnan(mine) || std::fabs(mine - theirs) > kNoSyncThreshold)) {
        setAt(theirs, other.serial.load(), now);
    }
}

}  // namespace Velmar::Http::Receiver
