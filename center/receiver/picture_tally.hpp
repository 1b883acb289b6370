#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace Velmar::Http::Receiver {

// Why a picture or payload the sender sent never reached the screen.
enum class PictureLoss : std::uint8_t {
    late,           // the window was behind: dropped unseen for the picture after it
    backlog,        // a newer picture waited behind it at two turns in a row: the window lagged
    stale_serial,   // decoded for a run of the stream that has ended
    blocked,        // the picture queue was closed (video paused) when the picture came or waited
    inactive,       // video not started, or no decoder open
    allocation,     // no packet could be allocated for it
    other_payload,  // a payload neither video nor codec configuration (heartbeats among them)
    overrun,        // unit lengths or parameter sets that overrun the payload or pass the limit
    undecryptable,  // the cipher failed
};
inline constexpr std::size_t kPictureLossCount = 9;

// Where each picture of a session went, counted on the threads that decide it (the mirroring
// stream's strand, the decoder, the GUI thread); read from any thread. A picture given to the
// decoder that it gave no frame for is fed minus decoded.
class PictureTally {
public:
    // Called on the GUI thread with the sender's time of each picture the first time it is drawn.
    using PresentHook = std::function<void(std::int64_t sender_time)>;

    void noteLost(PictureLoss loss) { lost_[static_cast<std::size_t>(loss)].fetch_add(1, std::memory_order_relaxed); }
    void noteFed() { fed_.fetch_add(1, std::memory_order_relaxed); }
    void noteDecoded() { decoded_.fetch_add(1, std::memory_order_relaxed); }
    void notePresented(std::int64_t sender_time) {
        presented_.fetch_add(1, std::memory_order_relaxed);
        if (hook_) hook_(sender_time);
    }
    // Set before playback starts.
    void setPresentHook(PresentHook hook) { hook_ = std::move(hook); }

    // Where the GUI thread's time went (seconds of wall time): each refresh tick, and each
    // drawing of a picture split into the texture upload, the copy to the display rect and the
    // present, which waits for the graphics driver. GUI thread only.
    struct GuiTimes {
        std::uint64_t ticks = 0;
        double longest_tick_gap = 0;
        std::uint64_t draws = 0;
        double upload = 0;
        double copy = 0;
        double present = 0;
        double longest_present = 0;
    };
    void noteTick(double now) {
        if (gui_.ticks++ > 0) gui_.longest_tick_gap = std::max(gui_.longest_tick_gap, now - last_tick_);
        last_tick_ = now;
    }
    void noteDraw(double upload, double copy, double present) {
        ++gui_.draws;
        gui_.upload += upload;
        gui_.copy += copy;
        gui_.present += present;
        gui_.longest_present = std::max(gui_.longest_present, present);
    }
    const GuiTimes& guiTimes() const { return gui_; }

    std::uint64_t lost(PictureLoss loss) const { return lost_[static_cast<std::size_t>(loss)].load(std::memory_order_relaxed); }
    std::uint64_t fed() const { return fed_.load(std::memory_order_relaxed); }
    std::uint64_t decoded() const { return decoded_.load(std::memory_order_relaxed); }
    std::uint64_t presented() const { return presented_.load(std::memory_order_relaxed); }

private:
    std::array<std::atomic<std::uint64_t>, kPictureLossCount> lost_{};
    std::atomic<std::uint64_t> fed_{0};
    std::atomic<std::uint64_t> decoded_{0};
    std::atomic<std::uint64_t> presented_{0};
    PresentHook hook_;
    GuiTimes gui_;
    double last_tick_ = 0;
};

}  // namespace Velmar::Http::Receiver
