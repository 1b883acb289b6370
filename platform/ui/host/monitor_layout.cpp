#include "platform/ui/host/monitor_layout.hpp"

#include "platform/ui/messages.hpp"

#include <algorithm>
#include <string>

namespace platform::ui::host {

unsigned dpiFromXft(int xft_dpi) {
    if (xft_dpi <= 0) return USER_DEFAULT_SCREEN_DPI;
    const int dpi = (xft_dpi + 512) / 1024;
    return static_cast<unsigned>(std::clamp(dpi, 48, 480));
}

std::vector<MonitorInfo> monitorsFromDisplay(const std::vector<DisplayMonitor>& monitors, int xft_dpi) {
    std::vector<MonitorInfo> out;
    const unsigned dpi = dpiFromXft(xft_dpi);
    auto primary = std::find_if(monitors.begin(), monitors.end(), [](const DisplayMonitor& m) { return m.primary; });
    if (primary == monitors.end()) primary = monitors.begin();
    auto add = [&](const DisplayMonitor& m) {
        // A window manager without a work area hint answers an empty one: the whole monitor then.
        const Rect work = m.workarea.isEmpty() ? m.geometry : m.workarea;
        out.push_back(MonitorInfo{m.geometry, work, dpi, out.empty(), L"DISPLAY" + std::to_wstring(out.size() + 1)});
    };
    if (primary != monitors.end()) add(*primary);
    for (auto it = monitors.begin(); it != monitors.end(); ++it) {
        if (it != primary) add(*it);
    }
    return out;
}

}  // namespace platform::ui::host
