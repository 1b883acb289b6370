#include "universe/engine/input/screen_layout.hpp"

#include "core/drag_report.hpp"
#include "platform/sim/virtual_desktop.hpp"
#include "tests/support/hex.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace Velmar::Kvm;

TEST(EdgeCoordinate, RoundTripsAcrossStripLengths) {
    struct Case {
        std::int32_t start, length, position;
        std::uint16_t coordinate;
        std::int32_t back;  // both ways divide and cut, as every peer computes them
    };
    // Worked out from c = (p - start) * 0x7FFF / (length - 1) and p = (length - 1) * c / 0x7FFF + start.
    const Case cases[] = {
        {0, 1, 0, 0, 0},  // a one-pixel strip has no scale
        {0, 2, 0, 0, 0},
        {0, 2, 1, 0x7FFF, 1},
        {0, 1080, 540, 16398, 539},
        {0, 1080, 0, 0, 0},
        {0, 1080, 1079, 0x7FFF, 1079},
        {-1200, 3120, -1200, 0, -1200},
        {-1200, 3120, 1919, 0x7FFF, 1919},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << "+" << c.length << " @" << c.position);
        EXPECT_EQ(ToEdgeCoordinate(c.position, c.start, c.length), c.coordinate);
        EXPECT_EQ(FromEdgeCoordinate(c.coordinate, c.start, c.length), c.back);
    }
    // On a large strip every pixel comes back to itself or the one before it, never further.
    for (std::int32_t p = 0; p < 4320; ++p) {
        const auto back = FromEdgeCoordinate(ToEdgeCoordinate(p, 0, 4320), 0, 4320);
        ASSERT_TRUE(back == p || back == p - 1) << p << " -> " << back;
    }
}

TEST(EdgeCoordinate, OutOfRangeInputStaysOnTheStrip) {
    EXPECT_EQ(ToEdgeCoordinate(-5, 0, 1080), 0);
    EXPECT_EQ(ToEdgeCoordinate(5000, 0, 1080), 0x7FFF);
    EXPECT_EQ(FromEdgeCoordinate(0xFFFF, 100, 1080), 1179);  // a peer's coordinate above 0x7FFF
}

TEST(ScreenLayout, StripsFollowTheMonitorsThatReachFurthestOut) {
    platform::sim::VirtualDesktop desktop;
    // A 1920x1080 primary, a 1280x1024 monitor to its right (top aligned), one 1920x1080 below.
    ASSERT_TRUE(desktop.setMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true, 96},
                                     {{1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}, false, 96},
                                     {{0, 1080, 1920, 2160}, {0, 1080, 1920, 2160}, false, 96}}));
    const auto s = LoadMonitorLayout(desktop);
    EXPECT_EQ(s.left, 0);
    EXPECT_EQ(s.right, 3199);
    EXPECT_EQ(s.top, 0);
    EXPECT_EQ(s.bottom, 2159);
    EXPECT_EQ(s.left_strip_start, 0);
    EXPECT_EQ(s.left_strip_length, 2160);  // both monitors on the left line
    EXPECT_EQ(s.right_strip_start, 0);
    EXPECT_EQ(s.right_strip_length, 1024);  // only the one reaching furthest right
    EXPECT_EQ(s.top_strip_length, 3200);
    EXPECT_EQ(s.bottom_strip_start, 0);
    EXPECT_EQ(s.bottom_strip_length, 1920);

    platform::Point point{0, 540};
    EXPECT_EQ(EdgeCoordinate(s, ScreenEdge::left, point), 540 * 0x7FFF / 2159);
    EXPECT_EQ(point, (platform::Point{1, 540}));
    point = {3199, 1023};
    EXPECT_EQ(EdgeCoordinate(s, ScreenEdge::right, point), 0x7FFF);
    EXPECT_EQ(point, (platform::Point{3197, 1023}));
}

TEST(ScreenLayout, HotCornersOnlyOnWindows8) {
    platform::sim::VirtualDesktop desktop;
    ASSERT_TRUE(desktop.setMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true, 96}}));
    struct Case {
        const char* version;
        platform::Point point;
        std::uint8_t edge;
        int expected;
    };
    const Case cases[] = {
        {"6.3", {0, 0}, 0, 1},
        {"6.3", {0, 14}, 0, 1},
        {"6.3", {0, 15}, 0, 0},
        {"6.3", {0, 1065}, 0, 0},
        {"6.3", {0, 1066}, 0, 1},
        {"6.2", {1919, 1079}, 1, 1},
        {"6.2", {1918, 1079}, 1, 0},  // not on the monitor's edge
        {"6.3", {1905, 0}, 2, 0},
        {"6.3", {1906, 0}, 2, 1},
        {"6.3", {14, 1079}, 3, 1},
        {"10.0", {0, 0}, 0, -1},
        {"6.1", {0, 0}, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.version << " (" << c.point.x << "," << c.point.y << ") edge "
                                          << int(c.edge));
        ::setenv("VELMAR_WINDOWS_VERSION", c.version, 1);
        EXPECT_EQ(IsHotCorner(desktop, c.point, c.edge), c.expected);
    }
    ::unsetenv("VELMAR_WINDOWS_VERSION");
}

TEST(DragReport, RoundTripsAFixture) {
    // edge 1, slot 2, channel 0, flags active|C1, coordinate 0x4000, strip 1080, zero,
    // cursor (1919, 540), strip point (1919, 0), monitor corner (1919, 1079)
    const auto bytes = tests::hex("01 02 00 03 0040 3804 00000000 7F070000 1C020000 7F070000 00000000"
                                  "7F070000 37040000");
    auto report = core::parseDragReport(bytes);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->flags, core::DragReport::kActive | core::DragReport::kPeerTypeC1);
    EXPECT_EQ(report->coordinate, 0x4000);
    EXPECT_EQ(report->strip_length, 1080);
    EXPECT_EQ(report->cursor, (core::DragReport::Point{1919, 540}));
    EXPECT_EQ(report->monitor_corner, (core::DragReport::Point{1919, 1079}));
    EXPECT_EQ(tests::bytesOf(core::serialize(*report)), bytes);
    EXPECT_FALSE(core::parseDragReport(core::ByteView(bytes).first(35)));
}

}  // namespace
