#include "platform/ui/host/monitor_layout.hpp"

#include <gtest/gtest.h>

namespace platform::ui::host {
namespace {

TEST(MonitorLayout, XftResolutionBecomesEveryMonitorsDpi) {
    struct Case {
        int xft;
        unsigned dpi;
    } cases[] = {
        {-1, 96},          // unset: X servers without Xft.dpi
        {0, 96},
        {96 * 1024, 96},
        {144 * 1024, 144},
        {120 * 1024 + 600, 121},  // rounded to the nearest dot
        {20 * 1024, 48},          // below what Windows offers
        {1000 * 1024, 480},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xft);
        EXPECT_EQ(dpiFromXft(c.xft), c.dpi);
    }
}

TEST(MonitorLayout, PrimaryMonitorGoesFirstAndEmptyWorkAreaIsTheWholeMonitor) {
    const std::vector<DisplayMonitor> found{
        {Rect{0, 0, 1280, 1024}, Rect{0, 0, 1280, 1000}, false},
        {Rect{1280, 0, 3200, 1080}, Rect{}, true},
    };
    const auto monitors = monitorsFromDisplay(found, 144 * 1024);
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[0], (MonitorInfo{Rect{1280, 0, 3200, 1080}, Rect{1280, 0, 3200, 1080}, 144, true, L"DISPLAY1"}));
    EXPECT_EQ(monitors[1], (MonitorInfo{Rect{0, 0, 1280, 1024}, Rect{0, 0, 1280, 1000}, 144, false, L"DISPLAY2"}));
}

TEST(MonitorLayout, FirstMonitorIsPrimaryWhenNoneIsMarked) {
    const auto monitors = monitorsFromDisplay({{Rect{0, 0, 800, 600}, Rect{0, 0, 800, 570}, false}}, -1);
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_TRUE(monitors[0].primary);
    EXPECT_EQ(monitors[0].dpi, 96u);
    EXPECT_TRUE(monitorsFromDisplay({}, -1).empty());
}

}  // namespace
}  // namespace platform::ui::host
