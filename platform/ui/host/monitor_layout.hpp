#pragma once

#include "platform/ui/monitor.hpp"

#include <vector>

namespace platform::ui::host {

// One monitor as the X server describes it, in device pixels.
struct DisplayMonitor {
    Rect geometry;
    Rect workarea;
    bool primary = false;
};

// The X server's font resolution (Xft/DPI, in 1/1024 dots per inch; 0 or less when unset) as the
// effective DPI the model gives every monitor: X has one resolution for the whole screen. The
// primary monitor goes first, as Windows numbers it; with none marked, the first is primary.
std::vector<MonitorInfo> monitorsFromDisplay(const std::vector<DisplayMonitor>& monitors, int xft_dpi);

// The effective DPI of an Xft/DPI value: 96 when unset, kept within what Windows offers (48 to 480).
unsigned dpiFromXft(int xft_dpi);

}  // namespace platform::ui::host
