#include "center/core/overlay_placement.hpp"

#include "platform/ui/window_system.hpp"

namespace Velmar::Center {

using namespace platform::ui;

void CentreOnCursorMonitor(CWnd& window, std::optional<Point>& last_position) {
    auto& ui = system();
    const auto monitor = ui.getMonitorInfo(ui.monitorFromPoint(ui.getCursorPos(), MONITOR_DEFAULTTONEAREST));
    Rect work;
    if (monitor) {
        work = monitor->work;
    } else {
        const auto primary = ui.getMonitorInfo(ui.monitorFromPoint(Point{0, 0}, MONITOR_DEFAULTTOPRIMARY));
        if (primary) work = primary->work;
    }
    Rect rect = window.GetWindowRect();
    if (monitor && monitor->dpi != window.GetDpiForWindow()) {
        window.SetWindowPos(nullptr, work.left, work.top, rect.width(), rect.height(), SWP_NOACTIVATE | SWP_NOZORDER);
        rect = window.GetWindowRect();
    }
    const Point place{work.left + work.width() / 2 - rect.width() / 2, work.top + work.height() / 2 - rect.height() / 2};
    if (last_position == place && rect.left == place.x && rect.top == place.y) return;
    window.SetWindowPos(nullptr, place.x, place.y, rect.width(), rect.height(), SWP_NOACTIVATE | SWP_NOZORDER);
    last_position = place;
}

}  // namespace Velmar::Center
