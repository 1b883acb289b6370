#pragma once

#include "core/bytes.hpp"
#include "core/result.hpp"

#include <array>
#include <cstdint>

namespace core {

// The header of a cross-screen drag: which edge, which peer, where the cursor is, the strip
// and the nearest monitor. It travels over the service pipe and in control frames alike.
struct DragReport {
    static constexpr std::size_t kSize = 36;
    static constexpr std::size_t kEdgeOffset = 0;
    static constexpr std::size_t kSlotOffset = 1;
    static constexpr std::size_t kChannelOffset = 2;
    static constexpr std::size_t kFlagsOffset = 3;
    static constexpr std::size_t kCoordinateOffset = 4;
    static constexpr std::size_t kStripLengthOffset = 6;
    static constexpr std::size_t kDragNumberOffset = 8;
    static constexpr std::size_t kCursorOffset = 12;
    static constexpr std::size_t kStripPointOffset = 20;
    static constexpr std::size_t kMonitorCornerOffset = 28;
    static_assert(kMonitorCornerOffset + 8 == kSize);

    // Flags of byte 3.
    static constexpr std::uint8_t kActive = 0x01, kPeerTypeC1 = 0x02, kFileRecord = 0x04, kTranslatePaths = 0x08,
                                  kHandOver = 0x20, kDrop = 0x40, kPressAtStripPoint = 0x80;

    struct Point {
        std::int32_t x = 0;
        std::int32_t y = 0;
        bool operator==(const Point&) const = default;
    };

    std::uint8_t edge = 0;  // of the sender's screen: 0 left, 1 right, 2 top, 3 bottom
    std::uint8_t slot = 0;
    std::uint8_t channel = 0;
    std::uint8_t flags = 0;
    std::uint16_t coordinate = 0;    // along the edge, 0..0x7FFF
    std::uint16_t strip_length = 0;
    // 0 from the engine program; the desktop program that sends a drag's files and picture
    // numbers them alike, so the peer pairs them, and every hop passes it on unchanged.
    std::uint32_t drag_number = 0;
    Point cursor;
    Point strip_point;
    Point monitor_corner;  // right - 1 and bottom - 1 of the nearest monitor

    bool operator==(const DragReport&) const = default;
};

Result<DragReport> parseDragReport(ByteView bytes);
std::array<std::uint8_t, DragReport::kSize> serialize(const DragReport& report);

}  // namespace core
