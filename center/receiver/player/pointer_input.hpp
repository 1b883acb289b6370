#pragma once

#include "center/receiver/player/mirror_geometry.hpp"
#include "core/pointer_event.hpp"
#include "platform/ui/types.hpp"

#include <cstdint>
#include <optional>

// The pieces of a mirroring window's pointer forwarding that hold no window: where a point lies
// on the picture for the device, the buttons of a mouse message, and the wheel's sums.
namespace Velmar::Http::Receiver {

struct PointerPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const PointerPosition&, const PointerPosition&) = default;
};

// The point (client coordinates of the picture's control) over the picture, with its last column
// and row at 0x7FFF; nothing off the picture or for a picture of one pixel or less either way. A
// picture that is not upright (a landscape picture of a device that only knows portrait) turns
// the axes a quarter, so the picture's top-right corner is the device's origin.
std::optional<PointerPosition> pointerPosition(const PictureBox& picture, bool upright, platform::ui::Point at);

// The button bits of a mouse message's key-state flags.
std::uint16_t pointerButtons(platform::ui::WParam key_flags);

// One notch (120) is one wheel event to the device: a wheel's turns add up until they reach a
// notch either way, and then one event goes whatever the sum, its excess dropped. Turning the
// other wheel, or a pause of more than 2 s, starts the sum over.
class WheelSums {
public:
    static constexpr int kNotch = 120;
    static constexpr std::uint64_t kRestartMs = 2000;

    // +120 or -120 (by this turn's direction) when the sum reached a notch.
    std::optional<std::int16_t> turn(bool vertical, int delta, std::uint64_t now_ms);
    // Both sums start over (any button or move does this); the wheels' times are kept.
    void clearSums() { vertical_sum_ = horizontal_sum_ = 0; }
    // Sums and times start over (the pointer came in).
    void reset() { *this = WheelSums{}; }

private:
    std::int16_t vertical_sum_ = 0;
    std::int16_t horizontal_sum_ = 0;
    std::uint64_t vertical_time_ = 0;
    std::uint64_t horizontal_time_ = 0;
};

}  // namespace Velmar::Http::Receiver
