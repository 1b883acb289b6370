#include "center/receiver/player/pointer_input.hpp"

#include "platform/ui/messages.hpp"

namespace Velmar::Http::Receiver {

std::optional<PointerPosition> pointerPosition(const PictureBox& picture, bool upright, platform::ui::Point at) {
    if (picture.width <= 1 || picture.height <= 1) return std::nullopt;
    const std::int64_t dx = at.x - picture.x;
    const std::int64_t dy = at.y - picture.y;
    if (dx < 0 || dy < 0 || dx >= picture.width || dy >= picture.height) return std::nullopt;
    const auto x = static_cast<std::int32_t>(dx * core::kPointerExtent / (picture.width - 1));
    const auto y = static_cast<std::int32_t>(dy * core::kPointerExtent / (picture.height - 1));
    if (upright) return PointerPosition{x, y};
    return PointerPosition{y, core::kPointerExtent - x};
}

std::uint16_t pointerButtons(platform::ui::WParam key_flags) {
    using namespace platform::ui;
    std::uint16_t bits = 0;
    if (key_flags & MK_LBUTTON) bits |= core::kPointerLeft;
    if (key_flags & MK_RBUTTON) bits |= core::kPointerRight;
    if (key_flags & MK_MBUTTON) bits |= core::kPointerMiddle;
    if (key_flags & MK_XBUTTON1) bits |= core::kPointerX1;
    if (key_flags & MK_XBUTTON2) bits |= core::kPointerX2;
    return bits;
}

std::optional<std::int16_t> WheelSums::turn(bool vertical, int delta, std::uint64_t now_ms) {
    std::int16_t& sum = vertical ? vertical_sum_ : horizontal_sum_;
    std::uint64_t& last = vertical ? vertical_time_ : horizontal_time_;
    (vertical ? horizontal_sum_ : vertical_sum_) = 0;
    if (now_ms - last > kRestartMs) sum = 0;
    const int total = sum + delta;
    last = now_ms;
    if (total > -kNotch && total < kNotch) {
        sum = static_cast<std::int16_t>(total);
        return std::nullopt;
    }
    sum = 0;
    return static_cast<std::int16_t>(delta > 0 ? kNotch : -kNotch);
}

}  // namespace Velmar::Http::Receiver
