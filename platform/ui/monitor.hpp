#pragma once

#include "platform/ui/types.hpp"

#include <string>

namespace platform::ui {

// One display as the window model sees it: its rectangle on the virtual screen, the work area
// (the rectangle less the taskbar) and its effective DPI.
struct MonitorInfo {
    Rect monitor;
    Rect work;
    unsigned dpi = 96;
    bool primary = false;
    std::wstring device;

    friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

// A monitor of the current list: its 1-based place in it; 0 is none.
struct HMonitor {
    std::uint32_t value = 0;
    explicit operator bool() const { return value != 0; }
    friend bool operator==(HMonitor, HMonitor) = default;
};

// GetSystemMetricsForDpi for the metrics that do not depend on the monitor layout: the 96-DPI
// value of Windows 10 scaled to the DPI (borders stay one pixel). 0 for an index it does not know.
int systemMetricForDpi(int index, unsigned dpi);

}  // namespace platform::ui
