#include "center/receiver/player/frame_queue.hpp"

extern "C" {
#include <libavutil/frame.h>
}

namespace Velmar::Http::Receiver {

FrameQueue::~FrameQueue() { destroy(); }

bool FrameQueue::init(int capacity) {
    destroy();
    std::lock_guard lock(mutex_);
    entries_ = {};
    read_index_ = write_index_ = size_ = shown_ = 0;
    capacity_ = std::min(capacity, kMaxCapacity);
    allocated_ = true;
    aborted_ = true;
    for (int i = 0; i < capacity_; ++i) {
        entries_[i].frame = av_frame_alloc();
        if (!entries_[i].frame) return false;
    }
    return true;
}

void FrameQueue::destroy() {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    changed_.notify_all();
    if (!allocated_) return;
    for (auto& entry : entries_) {
        av_frame_free(&entry.frame);
    }
    allocated_ = false;
    size_ = shown_ = 0;
}

QueuedFrame* FrameQueue::peekWritable() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return size_ < capacity_ || aborted_; });
    if (aborted_) return nullptr;
    return &entries_[write_index_];
}

void FrameQueue::push() {
    std::lock_guard lock(mutex_);
    if (aborted_) return;
    write_index_ = (write_index_ + 1) % capacity_;
    ++size_;
    changed_.notify_one();
}

QueuedFrame* FrameQueue::peekReadable() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return size_ - shown_ > 0 || aborted_; });
    if (aborted_) return nullptr;
    return &entries_[(read_index_ + shown_) % capacity_];
}

QueuedFrame& FrameQueue::peek() {
    std::lock_guard lock(mutex_);
    return entries_[(read_index_ + shown_) % capacity_];
}

QueuedFrame& FrameQueue::peekNext() {
    std::lock_guard lock(mutex_);
    return entries_[(read_index_ + shown_ + 1) % capacity_];
}

QueuedFrame& FrameQueue::peekLast() {
    std::lock_guard lock(mutex_);
    return entries_[read_index_];
}

int FrameQueue::undisplayed() {
    std::lock_guard lock(mutex_);
    return size_ - shown_;
}

bool FrameQueue::shown() {
    std::lock_guard lock(mutex_);
    return shown_ != 0;
}

void FrameQueue::advance() {
    std::lock_guard lock(mutex_);
    if (aborted_) return;
    if (shown_ == 0) {
        shown_ = 1;
        return;
    }
    av_frame_unref(entries_[read_index_].frame);
    read_index_ = (read_index_ + 1) % capacity_;
    --size_;
    changed_.notify_one();
}

void FrameQueue::abort() {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    changed_.notify_all();
}

void FrameQueue::resume() {
    std::lock_guard lock(mutex_);
    aborted_ = false;
    changed_.notify_all();
}

bool FrameQueue::aborted() {
    std::lock_guard lock(mutex_);
    return aborted_;
}

}  // namespace Velmar::Http::Receiver
