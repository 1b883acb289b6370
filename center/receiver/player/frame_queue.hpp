#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>

struct AVFrame;

namespace Velmar::Http::Receiver {

// One decoded picture or audio frame waiting to be shown or played.
struct QueuedFrame {
    AVFrame* frame = nullptr;  // owned by the queue
    double pts = 0.0;          // seconds; NaN when unknown
    double duration = 0.0;     // seconds
    std::int64_t position = -1;
    // The time its sender stamped on the picture, for tracing it to the screen; nothing paces
    // by it.
    std::int64_t sender_time = 0;
    std::int32_t serial = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t format = -1;
    std::int32_t sar_num = 0;
    std::int32_t sar_den = 1;
    bool flip_vertical = false;
    bool uploaded = false;
};

// The pictures or audio frames of a mirroring window, written by a receiver thread and drained by
// the GUI thread (pictures) or SDL's audio thread (samples). The writer waits for room; aborting
// releases it at once. Every operation takes the queue's own mutex; an entry handed out by a peek
// stays the caller's until it pushes or advances.
class FrameQueue {
public:
    static constexpr int kMaxCapacity = 9;

    FrameQueue() = default;
    ~FrameQueue();
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Empties the queue, gives each of `capacity` entries a frame and leaves it aborted (closed
    // until its medium starts); false when a frame cannot be allocated.
    bool init(int capacity);
    // Aborts the queue, wakes its waiters and frees its frames.
    void destroy();

    // Waits while the queue is full; null when it is or becomes aborted.
    QueuedFrame* peekWritable();
    void push();

    // Waits for an undisplayed entry and returns it; null when the queue is or becomes aborted.
    QueuedFrame* peekReadable();
    // The next undisplayed entry, and the one after it.
    QueuedFrame& peek();
    QueuedFrame& peekNext();
    // The entry shown last (the one at the read index).
    QueuedFrame& peekLast();
    int undisplayed();
    bool shown();
    // Keeps the first entry as the shown one; after that releases the shown entry.
    void advance();

    void abort();
    void resume();
    bool aborted();

    // For work that must see the queue unchanged, such as setting a clock from an entry.
    std::mutex& mutex() { return mutex_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::array<QueuedFrame, kMaxCapacity> entries_{};
    int read_index_ = 0;
    int write_index_ = 0;
    int size_ = 0;
    int capacity_ = 0;
    int shown_ = 0;
    bool allocated_ = false;
    bool aborted_ = true;
};

}  // namespace Velmar::Http::Receiver
