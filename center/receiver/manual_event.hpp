#pragma once

#include <condition_variable>
#include <mutex>

namespace Velmar::Http::Receiver {

// A manual-reset event between threads of one process: set stays set until reset.
class ManualEvent {
public:
    void set() {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        changed_.notify_all();
    }
    void reset() {
        std::lock_guard lock(mutex_);
        set_ = false;
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return set_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

}  // namespace Velmar::Http::Receiver
