#pragma once

#include "center/receiver/player/media_clock.hpp"
#include "center/receiver/stream.hpp"

#include <mutex>

namespace Velmar::Http::Receiver {

class FrameQueue;
class PictureTally;
struct QueuedFrame;

// The timing half of a mirroring window's refresh, apart from drawing: which queued picture is
// due, which are stale (an older run) or late (dropped), and the three playback clocks. Runs on
// the GUI thread; `now` is seconds of the monotonic clock.
class PicturePacer {
public:
    // With the external clock as master (AirPlay senders) the pictures follow it and its speed
    // follows the packet queues; otherwise each picture is shown for its duration.
    void init(bool external_master, double now);

    // Takes the queue's pictures up to the one due now; returns it when a new picture became the
    // shown one (the caller applies its size and draws it), else null. Pictures dropped unseen
    // are counted in `tally` when there is one.
    const QueuedFrame* pace(FrameQueue& pictures, const StreamLevels& levels, double now, PictureTally* tally = nullptr);

    MediaClock& videoClock() { return video_; }
    MediaClock& audioClock() { return audio_; }
    // The audio thread syncs it to the audio clock too: hold externalLock() for that.
    MediaClock& externalClock() { return external_; }
    std::mutex& externalLock() { return external_mutex_; }

private:
    void adjustExternalSpeed(const StreamLevels& levels, double now);
    double targetDelay(double delay, double now);

    bool external_master_ = false;
    double frame_timer_ = 0.0;
    // A newer picture was already queued when the last picture was shown.
    bool behind_at_last_turn_ = false;
    MediaClock video_;
    MediaClock audio_;
    MediaClock external_;
    std::mutex external_mutex_;
};

}  // namespace Velmar::Http::Receiver
