#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The absolute pointer record that a mirroring window of the desktop program sends the engine
// program for the mirrored device (the payload of PIPE_CMD_POINTER_EVENT).
namespace core {

inline constexpr std::size_t kPointerEventSize = 24;
inline constexpr std::size_t kPointerButtonsOffset = 4;
inline constexpr std::size_t kPointerWheelDeltaOffset = 6;
inline constexpr std::size_t kPointerXOffset = 12;
inline constexpr std::size_t kPointerYOffset = 16;
inline constexpr std::size_t kPointerHeldMoveOffset = 20;
static_assert(kPointerHeldMoveOffset + 4 == kPointerEventSize);

// The button bits (those held after the event) and the wheel flags.
inline constexpr std::uint16_t kPointerLeft = 0x01;
inline constexpr std::uint16_t kPointerRight = 0x02;
inline constexpr std::uint16_t kPointerMiddle = 0x04;
inline constexpr std::uint16_t kPointerX1 = 0x08;
inline constexpr std::uint16_t kPointerX2 = 0x10;
inline constexpr std::uint16_t kPointerVerticalWheel = 0x400;
inline constexpr std::uint16_t kPointerHorizontalWheel = 0x800;
// The far edge of the picture on either axis; the near edge is 0.
inline constexpr std::int32_t kPointerExtent = 0x7FFF;
// Both coordinates of PIPE_CMD_POINTER_TARGET's leave when the pointer left with no place to be
// put at (playback stopped).
inline constexpr std::int32_t kPointerNoPoint = 0x7FFFFFFF;

struct PointerEvent {
    std::uint16_t buttons = 0;     // kPointer* bits
    std::int16_t wheel_delta = 0;  // +120 or -120 for a wheel event, else 0
    std::int32_t x = 0;            // 0..kPointerExtent
    std::int32_t y = 0;
    bool held_move = false;  // a move while a button is held
    friend bool operator==(const PointerEvent&, const PointerEvent&) = default;
};

// Reserved bytes are written as zero, and not read.
void writePointerEvent(const PointerEvent& event, std::span<std::uint8_t, kPointerEventSize> out);
PointerEvent readPointerEvent(std::span<const std::uint8_t, kPointerEventSize> in);

}  // namespace core
