#include "platform/ui/clock.hpp"

#include <algorithm>

namespace platform::ui {

Clock::TimePoint ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

int ManualClock::addListener(Listener listener) {
    std::lock_guard lock(mutex_);
    listeners_.emplace_back(next_id_, std::move(listener));
    return next_id_++;
}

void ManualClock::removeListener(int id) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void ManualClock::advance(std::chrono::milliseconds by) {
    std::vector<Listener> to_call;
    {
        std::lock_guard lock(mutex_);
        now_ += by;
        for (const auto& entry : listeners_) to_call.push_back(entry.second);
    }
    // Outside the lock: a listener may read now().
    for (const auto& listener : to_call) listener();
}

}  // namespace platform::ui
