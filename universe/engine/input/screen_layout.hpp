#pragma once

#include "core/drag_report.hpp"
#include "platform/desktop.hpp"

#include <cstdint>

namespace Velmar::Kvm {

// The virtual screen and one strip per side along which input and drags cross to the next PC.
// Right and bottom are the last pixel. A strip is where the screen has that edge: on a layout of
// several monitors, only the monitors that reach furthest out on that side make it up.
struct ScreenModel {
    std::int32_t left = 0, right = 0, top = 0, bottom = 0;
    std::int32_t top_strip_start = 0, bottom_strip_start = 0, left_strip_start = 0, right_strip_start = 0;
    std::int32_t left_strip_length = 0, right_strip_length = 0, top_strip_length = 0, bottom_strip_length = 0;

    bool operator==(const ScreenModel&) const = default;
};

enum class ScreenEdge : std::uint8_t { left = 0, right = 1, top = 2, bottom = 3 };

ScreenModel LoadMonitorLayout(const platform::Desktop& desktop);

// A position along a strip as every peer message carries it: 0..0x7FFF over the strip, 0 for a
// strip shorter than two pixels; and back.
std::uint16_t ToEdgeCoordinate(std::int32_t position, std::int32_t strip_start, std::int32_t strip_length);
std::int32_t FromEdgeCoordinate(std::uint16_t coordinate, std::int32_t strip_start, std::int32_t strip_length);

// The edge the point is on among those of the mask (bit 0 left, 1 right, 2 top, 3 bottom), tested
// in that order; 255 for none.
std::uint8_t EdgeUnderPoint(const ScreenModel& screen, std::uint8_t mask, platform::Point point);

// Windows 8 and 8.1 open their charms and app switcher at the corners: 1 when the point is on the
// edge of its monitor within 15 pixels of a corner, 0 when not, -1 on other versions or without a
// monitor.
int IsHotCorner(const platform::Desktop& desktop, platform::Point point, std::uint8_t edge);

// The cursor's coordinate along the strip of an edge; the point is nudged inward, off the edge.
std::uint16_t EdgeCoordinate(const ScreenModel& screen, ScreenEdge edge, platform::Point& point);

// A drag that leaves this screen at an edge: its report as both engines build it (edge, the
// active flag, coordinate, strip, cursor and nearest monitor; the peer bytes and other flags are
// the caller's), and the 1-pixel-wide strip the cursor keeps to while the desktop program drags.
struct EdgeDrag {
    core::DragReport report;
    platform::Rect strip;
};
EdgeDrag BuildEdgeDrag(const ScreenModel& screen, const platform::Desktop& desktop, std::uint8_t edge,
                       platform::Point point);

}  // namespace Velmar::Kvm
