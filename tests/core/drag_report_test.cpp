#include "core/drag_report.hpp"

#include <gtest/gtest.h>

namespace {

TEST(DragReportTest, ReadsAndWritesTheFixtureFieldByField) {
    // A report of the right edge for slot 2 with a drag number, every field a different value
    // so a swapped or shifted offset shows; written out by hand from the report's layout.
    const core::Bytes fixture = {
        0x01, 0x02, 0x03, 0x09,  // edge, slot, client link, flags
        0xFF, 0x3F, 0x38, 0x04,  // position 0x3FFF, strip length 1080
        0x78, 0x56, 0x34, 0x12,  // drag number
        0x7F, 0x07, 0x00, 0x00, 0x1C, 0x02, 0x00, 0x00,  // cursor (1919, 540)
        0x7F, 0x07, 0x00, 0x00, 0xF6, 0xFF, 0xFF, 0xFF,  // strip (1919, -10)
        0x7F, 0x07, 0x00, 0x00, 0x37, 0x04, 0x00, 0x00,  // corner (1919, 1079)
    };
    core::DragReport expected;
    expected.edge = 1;
    expected.slot = 2;
    expected.channel = 3;
    expected.flags = core::DragReport::kActive | core::DragReport::kTranslatePaths;
    expected.coordinate = 0x3FFF;
    expected.strip_length = 1080;
    expected.drag_number = 0x12345678;
    expected.cursor = {1919, 540};
    expected.strip_point = {1919, -10};
    expected.monitor_corner = {1919, 1079};

    const auto parsed = core::parseDragReport(fixture);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, expected);
    const auto written = core::serialize(expected);
    EXPECT_EQ(core::Bytes(written.begin(), written.end()), fixture);
    EXPECT_FALSE(core::parseDragReport(core::ByteView(fixture).first(35)));
}

}  // namespace
