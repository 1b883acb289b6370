#include "core/drag_report.hpp"

namespace core {
namespace {

DragReport::Point loadPoint(const std::uint8_t* p) {
    return {static_cast<std::int32_t>(loadLe32(p)), static_cast<std::int32_t>(loadLe32(p + 4))};
}

void storePoint(std::uint8_t* p, const DragReport::Point& point) {
    storeLe32(p, static_cast<std::uint32_t>(point.x));
    storeLe32(p + 4, static_cast<std::uint32_t>(point.y));
}

}  // namespace

Result<DragReport> parseDragReport(ByteView b) {
    using D = DragReport;
    if (b.size() < D::kSize) return shortInputError("drag report");
    D report;
    report.edge = b[D::kEdgeOffset];
    report.slot = b[D::kSlotOffset];
    report.channel = b[D::kChannelOffset];
    report.flags = b[D::kFlagsOffset];
    report.coordinate = loadLe16(b.data() + D::kCoordinateOffset);
    report.strip_length = loadLe16(b.data() + D::kStripLengthOffset);
    report.drag_number = loadLe32(b.data() + D::kDragNumberOffset);
    report.cursor = loadPoint(b.data() + D::kCursorOffset);
    report.strip_point = loadPoint(b.data() + D::kStripPointOffset);
    report.monitor_corner = loadPoint(b.data() + D::kMonitorCornerOffset);
    return report;
}

std::array<std::uint8_t, DragReport::kSize> serialize(const DragReport& report) {
    using D = DragReport;
    std::array<std::uint8_t, D::kSize> out{};
    out[D::kEdgeOffset] = report.edge;
    out[D::kSlotOffset] = report.slot;
    out[D::kChannelOffset] = report.channel;
    out[D::kFlagsOffset] = report.flags;
    storeLe16(out.data() + D::kCoordinateOffset, report.coordinate);
    storeLe16(out.data() + D::kStripLengthOffset, report.strip_length);
    storeLe32(out.data() + D::kDragNumberOffset, report.drag_number);
    storePoint(out.data() + D::kCursorOffset, report.cursor);
    storePoint(out.data() + D::kStripPointOffset, report.strip_point);
    storePoint(out.data() + D::kMonitorCornerOffset, report.monitor_corner);
    return out;
}

}  // namespace core
