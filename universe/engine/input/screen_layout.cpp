#include "universe/engine/input/screen_layout.hpp"

#include "platform/os.hpp"

#include <algorithm>

namespace Velmar::Kvm {

ScreenModel LoadMonitorLayout(const platform::Desktop& desktop) {
    const auto monitors = desktop.monitors();
    ScreenModel s;
    const auto primary = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
    if (primary == monitors.end()) return s;
    const auto& p = primary->rect;
    s.left = p.left;
    s.right = p.right - 1;
    s.top = p.top;
    s.bottom = p.bottom - 1;
    s.top_strip_start = s.bottom_strip_start = p.left;
    s.top_strip_length = s.bottom_strip_length = p.width();
    s.left_strip_start = s.right_strip_start = p.top;
    s.left_strip_length = s.right_strip_length = p.height();

    // A monitor that reaches further out replaces a side's strip; one that ends on the same line
    // makes the strip longer by its own extent.
    auto extend = [](std::int32_t& start, std::int32_t& length, std::int32_t from, std::int32_t to) {
        length += to - from;
        start = std::min(start, from);
    };
    for (const auto& monitor : monitors) {
        if (monitor.primary) continue;
        const auto& r = monitor.rect;
        if (r.left < s.left) {
            s.left = r.left, s.left_strip_start = r.top, s.left_strip_length = r.height();
        } else if (r.left == s.left) {
            extend(s.left_strip_start, s.left_strip_length, r.top, r.bottom);
        }
        if (r.right - 1 > s.right) {
            s.right = r.right - 1, s.right_strip_start = r.top, s.right_strip_length = r.height();
        } else if (r.right - 1 == s.right) {
            extend(s.right_strip_start, s.right_strip_length, r.top, r.bottom);
        }
        if (r.top < s.top) {
            s.top = r.top, s.top_strip_start = r.left, s.top_strip_length = r.width();
        } else if (r.top == s.top) {
            extend(s.top_strip_start, s.top_strip_length, r.left, r.right);
        }
        if (r.bottom - 1 > s.bottom) {
            s.bottom = r.bottom - 1, s.bottom_strip_start = r.left, s.bottom_strip_length = r.width();
        } else if (r.bottom - 1 == s.bottom) {
            extend(s.bottom_strip_start, s.bottom_strip_length, r.left, r.right);
        }
    }
    return s;
}

std::uint16_t ToEdgeCoordinate(std::int32_t position, std::int32_t strip_start, std::int32_t strip_length) {
    if (strip_length < 2) return 0;
    const std::int64_t offset = std::clamp<std::int64_t>(position - strip_start, 0, strip_length - 1);
    return static_cast<std::uint16_t>(offset * 0x7FFF / (strip_length - 1));
}

std::int32_t FromEdgeCoordinate(std::uint16_t coordinate, std::int32_t strip_start, std::int32_t strip_length) {
    if (strip_length < 1) return strip_start;
    const std::int64_t c = std::min<std::uint16_t>(coordinate, 0x7FFF);
    return static_cast<std::int32_t>(static_cast<std::int64_t>(strip_length - 1) * c / 0x7FFF + strip_start);
}

std::uint16_t EdgeCoordinate(const ScreenModel& s, ScreenEdge edge, platform::Point& point) {
    switch (edge) {
        case ScreenEdge::left: point.x += 1; return ToEdgeCoordinate(point.y, s.left_strip_start, s.left_strip_length);
        case ScreenEdge::right: point.x -= 2; return ToEdgeCoordinate(point.y, s.right_strip_start, s.right_strip_length);
        case ScreenEdge::top: point.y += 1; return ToEdgeCoordinate(point.x, s.top_strip_start, s.top_strip_length);
        case ScreenEdge::bottom: point.y -= 2; return ToEdgeCoordinate(point.x, s.bottom_strip_start, s.bottom_strip_length);
    }
    return 0;
}

std::uint8_t EdgeUnderPoint(const ScreenModel& s, std::uint8_t mask, platform::Point point) {
    if ((mask & 0x01) && point.x <= s.left) return 0;
    if ((mask & 0x02) && point.x >= s.right) return 1;
    if ((mask & 0x04) && point.y <= s.top) return 2;
    if ((mask & 0x08) && point.y >= s.bottom) return 3;
    return 255;
}

int IsHotCorner(const platform::Desktop& desktop, platform::Point point, std::uint8_t edge) {
    const auto version = platform::os::windowsVersion();
    if (!platform::os::versionAtLeast(6, 2, 0) || (version.major == 10 && version.minor == 0)) return -1;
    const auto monitor = desktop.monitorFromPoint(point, platform::Desktop::Fallback::nearest);
    if (!monitor) return -1;
    const auto& r = monitor->rect;
    bool on_edge = false;
    std::int32_t along = 0, start = 0, end = 0;  // end is exclusive
    switch (edge) {
        case 0: on_edge = point.x <= r.left, along = point.y, start = r.top, end = r.bottom; break;
        case 1: on_edge = point.x >= r.right - 1, along = point.y, start = r.top, end = r.bottom; break;
        case 2: on_edge = point.y <= r.top, along = point.x, start = r.left, end = r.right; break;
        case 3: on_edge = point.y >= r.bottom - 1, along = point.x, start = r.left, end = r.right; break;
        default: return 0;
    }
    if (!on_edge) return 0;
    return (along >= start && along <= start + 14) || (along >= end - 14 && along <= end + 1) ? 1 : 0;
}

EdgeDrag BuildEdgeDrag(const ScreenModel& s, const platform::Desktop& desktop, std::uint8_t edge, platform::Point point) {
    EdgeDrag drag;
    core::DragReport& report = drag.report;
    report.edge = edge;
    report.flags = core::DragReport::kActive;
    platform::Point nudged = point;
    report.coordinate = EdgeCoordinate(s, static_cast<ScreenEdge>(edge), nudged);
    report.cursor = {point.x, point.y};
    report.strip_point = {point.x, point.y};
    // The cursor may move along the whole strip of the edge while the desktop program drags.
    if (edge == 0 || edge == 1) {
        const std::int32_t start = edge == 0 ? s.left_strip_start : s.right_strip_start;
        const std::int32_t length = edge == 0 ? s.left_strip_length : s.right_strip_length;
        drag.strip = {point.x, start, point.x + 1, start + length};
        report.strip_point.y = start;
        report.strip_length = static_cast<std::uint16_t>(length);
    } else {
        const std::int32_t start = edge == 2 ? s.top_strip_start : s.bottom_strip_start;
        const std::int32_t length = edge == 2 ? s.top_strip_length : s.bottom_strip_length;
        drag.strip = {start, point.y, start + length, point.y + 1};
        report.strip_point.x = start;
        report.strip_length = static_cast<std::uint16_t>(length);
    }
    if (auto monitor = desktop.monitorFromPoint(point, platform::Desktop::Fallback::nearest))
        report.monitor_corner = {monitor->rect.right - 1, monitor->rect.bottom - 1};
    else
        report.monitor_corner = {nudged.x, nudged.y};
    return drag;
}

}  // namespace Velmar::Kvm
