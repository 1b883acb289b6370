#include "center/receiver/player/mirror_geometry.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Velmar::Http::Receiver;

TEST(MirrorGeometry, DisplayRectKeepsTheAspectWithEvenSidesCentredInTheBox) {
    // Expected sides worked out by hand: height from the box, width = height x aspect rounded to
    // the nearest and made even, else the other way round when that is too wide.
    const struct {
        const char* name;
        PictureBox box;
        int width, height, sar_num, sar_den;
        PictureBox expected;
    } cases[] = {
        {"same size", {0, 0, 640, 480}, 640, 480, 0, 1, {0, 0, 640, 480}},
        {"landscape in a wide box", {0, 0, 1000, 500}, 1920, 1080, 1, 1, {56, 0, 888, 500}},
        {"landscape in a tall box", {0, 0, 300, 500}, 1920, 1080, 1, 1, {0, 166, 300, 168}},
        {"portrait in a wide box", {0, 0, 1920, 1040}, 1080, 1920, 1, 1, {668, 0, 584, 1040}},
        {"wide samples", {0, 0, 640, 480}, 320, 240, 2, 1, {0, 120, 640, 240}},
        {"mixed signs count as square", {0, 0, 640, 480}, 320, 240, -1, 1, {0, 0, 640, 480}},
        {"zero numerator counts as square", {0, 0, 640, 480}, 320, 240, 0, 0, {0, 0, 640, 480}},
        {"odd sides", {0, 0, 100, 100}, 321, 241, 1, 1, {0, 13, 100, 74}},
        {"box off the origin", {10, 20, 640, 480}, 640, 480, 1, 1, {10, 20, 640, 480}},
        {"empty box", {0, 0, 0, 0}, 640, 480, 1, 1, {0, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PictureBox rect = displayRect(c.box, c.width, c.height, c.sar_num, c.sar_den);
        EXPECT_EQ(rect.x, c.expected.x);
        EXPECT_EQ(rect.y, c.expected.y);
        EXPECT_EQ(rect.width, c.expected.width);
        EXPECT_EQ(rect.height, c.expected.height);
    }
}

TEST(MirrorGeometry, FirstClientHeightFitsTheMonitor) {
    const MonitorFit full_hd{1900, 1000, 96};
    const struct {
        const char* name;
        int width, height;
        std::optional<MonitorFit> monitor;
        int expected;
    } cases[] = {
        {"no monitor", 3000, 2000, std::nullopt, 2000},
        {"fits at 100 %", 640, 480, full_hd, 480},
        {"fits at 150 %", 640, 480, MonitorFit{1900, 1000, 144}, 480},
        {"fits at 200 %", 640, 480, MonitorFit{1900, 1000, 192}, 672},
        {"fits at 199 %", 640, 480, MonitorFit{1900, 1000, 191}, 480},
        // 1900 / 3000 x 2000 in single precision.
        {"larger, width exceeds most", 3000, 2000, full_hd, 1266},
        {"larger, height exceeds most", 2000, 3000, full_hd, 1000},
        {"larger at 200 % is not enlarged", 3000, 2000, MonitorFit{1900, 1000, 192}, 1266},
        {"only wider", 3000, 500, full_hd, 316},
        {"only taller", 1080, 1920, MonitorFit{1920, 1040, 96}, 1040},
        {"exactly the work area", 1900, 1000, full_hd, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firstClientHeight(c.width, c.height, c.monitor), c.expected);
    }
}

}  // namespace
