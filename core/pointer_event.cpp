#include "core/pointer_event.hpp"

#include "core/bytes.hpp"

#include <algorithm>

namespace core {

void writePointerEvent(const PointerEvent& event, std::span<std::uint8_t, kPointerEventSize> out) {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    storeLe16(out.data() + kPointerButtonsOffset, event.buttons);
    storeLe16(out.data() + kPointerWheelDeltaOffset, static_cast<std::uint16_t>(event.wheel_delta));
    storeLe32(out.data() + kPointerXOffset, static_cast<std::uint32_t>(event.x));
    storeLe32(out.data() + kPointerYOffset, static_cast<std::uint32_t>(event.y));
    storeLe32(out.data() + kPointerHeldMoveOffset, event.held_move ? 1 : 0);
}

PointerEvent readPointerEvent(std::span<const std::uint8_t, kPointerEventSize> in) {
    PointerEvent event;
    event.buttons = loadLe16(in.data() + kPointerButtonsOffset);
    event.wheel_delta = static_cast<std::int16_t>(loadLe16(in.data() + kPointerWheelDeltaOffset));
    event.x = static_cast<std::int32_t>(loadLe32(in.data() + kPointerXOffset));
    event.y = static_cast<std::int32_t>(loadLe32(in.data() + kPointerYOffset));
    event.held_move = loadLe32(in.data() + kPointerHeldMoveOffset) != 0;
    return event;
}

}  // namespace core
