#include "center/receiver/player/picture_pacer.hpp"

#include "center/receiver/picture_tally.hpp"
#include "center/receiver/player/frame_queue.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Velmar::Http::Receiver {

namespace {

constexpr double kMaxFrameDuration = 10.0;
constexpr double kSyncThresholdMin = 0.04;
constexpr double kSyncThresholdMax = 0.1;
constexpr double kFrameDupThreshold = 0.1;
constexpr double kSpeedMin = 0.900;
constexpr double kSpeedMax = 1.010;
constexpr double kSpeedStep = 0.001;
constexpr int kPacketsLow = 2;
constexpr int kPacketsHigh = 10;

// How long `a` stays before `b`: their time apart, or a's own duration where that is unknown or
// implausible; 0 across runs.
double duration(const QueuedFrame& a, const QueuedFrame& b) {
    if (a.serial != b.serial) return 0.0;
    const double apart = b.pts - a.pts;
    if (std::isnan(apart) || apart <= 0 || apart > kMaxFrameDuration) return a.duration;
    return apart;
}

}  // namespace

void PicturePacer::init(bool external_master, double now) {
    external_master_ = external_master;
    frame_timer_ = 0.0;
    behind_at_last_turn_ = false;
    video_.init(now);
    audio_.init(now);
    std::lock_guard lock(external_mutex_);
    external_.init(now);
}

void PicturePacer::adjustExternalSpeed(const StreamLevels& levels, double now) {
    std::lock_guard lock(external_mutex_);
    const auto few = [&](int limit) {
        return (levels.video_active && levels.video_packets <= limit) ||
               (levels.audio_active && levels.audio_packets <= limit);
    };
    const double speed = external_.speed;
    if (few(kPacketsLow)) {
        external_.setSpeed(std::max(kSpeedMin, speed - kSpeedStep), now);
    } else if (few(kPacketsHigh)) {
        if (speed != 1.0) external_.setSpeed(speed + kSpeedStep * (1.0 - speed) / std::fabs(1.0 - speed), now);
    } else {
        external_.setSpeed(std::min(kSpeedMax, speed + kSpeedStep), now);
    }
}

double PicturePacer::targetDelay(double delay, double now) {
    double master = 0.0;
    {
        std::lock_guard lock(external_mutex_);
        master = external_.get(now);
    }
    const double diff = video_.get(now) - master;
    if (std::isnan(diff) || std::fabs(diff) >= MediaClock::kNoSyncThreshold) return delay;
    const double threshold = std::max(kSyncThresholdMin, std::min(kSyncThresholdMax, delay));
    if (diff <= -threshold) return std::max(0.0, delay + diff);
    if (diff >= threshold) return delay > kFrameDupThreshold ? delay + diff : 2 * delay;
    return delay;
}

const QueuedFrame* PicturePacer::pace(FrameQueue& pictures, const StreamLevels& levels, double now, PictureTally* tally) {
    const auto drop = [&](PictureLoss loss) {
        if (tally) tally->noteLost(loss);
        pictures.advance();
    };
    if (external_master_) adjustExternalSpeed(levels, now);
    // A picture dropped for a backlog hands its turn to the one after it.
    bool takes_dropped_turn = false;
    for (;;) {
        if (pictures.undisplayed() == 0) return nullptr;
        const QueuedFrame& last = pictures.peekLast();
        const QueuedFrame& next = pictures.peek();
        if (next.serial != levels.video_serial) {
            drop(PictureLoss::stale_serial);
            continue;
        }
        if (last.serial != next.serial) frame_timer_ = now;
        double delay = duration(last, next);
        if (external_master_) delay = targetDelay(delay, now);
        if (!std::exchange(takes_dropped_turn, false)) {
            if (now < frame_timer_ + delay) return nullptr;
            frame_timer_ += delay;
            if (delay > 0 && now - frame_timer_ > kSyncThresholdMax) frame_timer_ = now;
        }
        if (!std::isnan(next.pts)) {
            std::scoped_lock lock(pictures.mutex(), external_mutex_);
            video_.setAt(next.pts, next.serial, now);
            external_.syncTo(video_, now);
        }
        if (pictures.undisplayed() > 1) {
            const QueuedFrame& after = pictures.peekNext();
            if (now > frame_timer_ + duration(next, after)) {
                drop(PictureLoss::late);
                continue;
            }
            // A newer picture waited at the last turn too: the screen lags a live sender, whose
            // pictures come no faster than they are shown, so one per turn never wins the lag
            // back, and once the queue is full the rest of it waits unseen in the socket (the
            // timer restarting after 0.1 s hides it from the rule above). The older picture
            // gives its turn to the newer one.
            if (std::exchange(behind_at_last_turn_, false)) {
                takes_dropped_turn = true;
                drop(PictureLoss::backlog);
                continue;
            }
            behind_at_last_turn_ = true;
        } else {
            behind_at_last_turn_ = false;
        }
        pictures.advance();
        return &pictures.peekLast();
    }
}

}  // namespace Velmar::Http::Receiver
