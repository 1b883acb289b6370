#include "platform/sim/recording_kbd_hook.hpp"

namespace platform::sim {

void RecordingKbdHook::RegisterKbdHook(std::uint32_t window) {
    std::lock_guard lock(mutex_);
    calls_.push_back({true, window});
}

void RecordingKbdHook::UnregisterKbdHook(std::uint32_t window) {
    std::lock_guard lock(mutex_);
    calls_.push_back({false, window});
}

std::vector<RecordingKbdHook::Call> RecordingKbdHook::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace platform::sim
