#include "center/receiver/player/pointer_pacer.hpp"

namespace Velmar::Http::Receiver {

std::optional<core::PointerEvent> PointerPacer::offer(const core::PointerEvent& event) {
    if (!armed_) {
        armed_ = true;
        return event;
    }
    if (!queue_.empty() && queue_.back().buttons == 0 && event.buttons == 0) queue_.pop_back();
    queue_.push_back(event);
    return std::nullopt;
}

std::optional<core::PointerEvent> PointerPacer::expired() {
    armed_ = false;
    if (queue_.empty()) return std::nullopt;
    const core::PointerEvent next = queue_.front();
    queue_.pop_front();
    armed_ = true;
    return next;
}

void PointerPacer::clear() {
    armed_ = false;
    queue_.clear();
}

}  // namespace Velmar::Http::Receiver
