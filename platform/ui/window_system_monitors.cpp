// Monitors, DPI and system metrics of WindowSystem.

#include "platform/ui/window_system_impl.hpp"

#include <algorithm>
#include <utility>
#include <climits>

namespace platform::ui {

namespace {

long long area(const Rect& r) { return r.isEmpty() ? 0 : static_cast<long long>(r.width()) * r.height(); }

long long distanceSquared(const Rect& r, Point p) {
    const long long dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - r.right + 1 : 0);
    const long long dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - r.bottom + 1 : 0);
    return dx * dx + dy * dy;
}

}  // namespace

int systemMetricForDpi(int index, unsigned dpi) {
    int at96 = 0;
    switch (index) {
        case SM_CXVSCROLL:
        case SM_CYHSCROLL: at96 = 17; break;
        case SM_CYCAPTION: at96 = 23; break;
        case SM_CXBORDER:
        case SM_CYBORDER: return 1;  // one pixel at every DPI
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME: at96 = 3; break;
        case SM_CXICON:
        case SM_CYICON:
        case SM_CXCURSOR:
        case SM_CYCURSOR: at96 = 32; break;
        case SM_CYMENU: at96 = 20; break;
        case SM_CXFRAME:
        case SM_CYFRAME:
        case SM_CXPADDEDBORDER:
        case SM_CXDOUBLECLK:
        case SM_CYDOUBLECLK:
        case SM_CXDRAG:
        case SM_CYDRAG: at96 = 4; break;
        case SM_CXEDGE:
        case SM_CYEDGE: at96 = 2; break;
        case SM_CXSMICON:
        case SM_CYSMICON: at96 = 16; break;
        case SM_CXMENUCHECK:
        case SM_CYMENUCHECK: at96 = 15; break;
        default: return 0;
    }
    return mulDiv(at96, static_cast<int>(dpi), static_cast<int>(USER_DEFAULT_SCREEN_DPI));
}

std::size_t WindowSystem::Impl::monitorIndexForRect(const Rect& rect) const {
    std::size_t best = 0;
    long long best_area = -1;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const long long a = area(intersect(rect, monitors[i].monitor));
        if (a > best_area) {
            best = i;
            best_area = a;
        }
    }
    if (best_area > 0) return best;
    // No overlap (or an empty rectangle): the monitor nearest to its centre.
    const Point centre{rect.left + rect.width() / 2, rect.top + rect.height() / 2};
    long long best_distance = LLONG_MAX;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const long long d = distanceSquared(monitors[i].monitor, centre);
        if (d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

void WindowSystem::Impl::checkDpi(std::unique_lock<std::mutex>& lock, Hwnd hwnd) {
    Window* window = find(hwnd);
    if (!window || window->parent || !window->remote_socket.empty() || window->in_dpi_change) return;
    const unsigned new_dpi = monitors[monitorIndexForRect(window->rect)].dpi;
    const unsigned old_dpi = window->dpi;
    if (new_dpi == old_dpi) return;
    window->in_dpi_change = true;
    Size size{mulDiv(window->rect.width(), static_cast<int>(new_dpi), static_cast<int>(old_dpi)),
              mulDiv(window->rect.height(), static_cast<int>(new_dpi), static_cast<int>(old_dpi))};
    Size proposed = size;
    if (sendLocked(lock, hwnd, WM_GETDPISCALEDSIZE, new_dpi, reinterpret_cast<LParam>(&proposed)) != 0) size = proposed;
    window = find(hwnd);
    if (!window) return;
    Rect suggested{window->rect.left, window->rect.top, window->rect.left + size.cx, window->rect.top + size.cy};
    // From here on GetDpiForWindow answers the new DPI, as it does while WM_DPICHANGED runs.
    window->dpi = new_dpi;
    std::vector<Hwnd> descendants;
    std::function<void(Hwnd)> collect = [&](Hwnd h) {
        const Window* w = find(h);
        if (!w) return;
        for (Hwnd c : w->children) {
            descendants.push_back(c);
            collect(c);
        }
    };
    collect(hwnd);
    for (Hwnd child : descendants) {
        if (find(child)) sendLocked(lock, child, WM_DPICHANGED_BEFOREPARENT, 0, 0);
    }
    sendLocked(lock, hwnd, WM_DPICHANGED, makeWParam(static_cast<std::uint16_t>(new_dpi), static_cast<std::uint16_t>(new_dpi)),
               reinterpret_cast<LParam>(&suggested));
    for (Hwnd child : descendants) {
        if (find(child)) sendLocked(lock, child, WM_DPICHANGED_AFTERPARENT, 0, 0);
    }
    if (Window* w = find(hwnd)) w->in_dpi_change = false;
}

std::vector<MonitorInfo> WindowSystem::monitors() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->monitors;
}

void WindowSystem::setMonitors(std::vector<MonitorInfo> monitors) {
    if (monitors.empty()) return;
    if (std::none_of(monitors.begin(), monitors.end(), [](const MonitorInfo& m) { return m.primary; })) {
        monitors.front().primary = true;
    }
    std::unique_lock lock(impl_->mutex);
    impl_->monitors = std::move(monitors);
    const auto windows = impl_->top_level;
    const MonitorInfo& primary = *std::find_if(impl_->monitors.begin(), impl_->monitors.end(),
                                               [](const MonitorInfo& m) { return m.primary; });
    const LParam resolution = makeLParam(static_cast<std::uint16_t>(primary.monitor.width()),
                                         static_cast<std::uint16_t>(primary.monitor.height()));
    for (Hwnd hwnd : windows) {
        Window* window = impl_->find(hwnd);
        if (!window || !window->queue || window->queue->dead) continue;
        window->queue->posted.push_back(QueuedMessage{Msg{hwnd, WM_DISPLAYCHANGE, 32, resolution, 0, impl_->cursor}, impl_->self});
        impl_->wake(*window->queue);
    }
    for (Hwnd hwnd : windows) impl_->checkDpi(lock, hwnd);
}

HMonitor WindowSystem::monitorFromRect(const Rect& rect, DWORD flags) const {
    std::lock_guard lock(impl_->mutex);
    for (std::size_t i = 0; i < impl_->monitors.size(); ++i) {
        if (area(intersect(rect, impl_->monitors[i].monitor)) > 0) {
            return HMonitor{static_cast<std::uint32_t>(impl_->monitorIndexForRect(rect) + 1)};
        }
    }
    if (flags == MONITOR_DEFAULTTONULL) return {};
    if (flags == MONITOR_DEFAULTTOPRIMARY) {
        for (std::size_t i = 0; i < impl_->monitors.size(); ++i) {
            if (impl_->monitors[i].primary) return HMonitor{static_cast<std::uint32_t>(i + 1)};
        }
    }
    return HMonitor{static_cast<std::uint32_t>(impl_->monitorIndexForRect(rect) + 1)};
}

HMonitor WindowSystem::monitorFromPoint(Point point, DWORD flags) const {
    return monitorFromRect(Rect{point.x, point.y, point.x + 1, point.y + 1}, flags);
}

HMonitor WindowSystem::monitorFromWindow(Hwnd hwnd, DWORD flags) const {
    return monitorFromRect(getWindowRect(getAncestor(hwnd, GA_ROOT)), flags);
}

std::optional<MonitorInfo> WindowSystem::getMonitorInfo(HMonitor monitor) const {
    std::lock_guard lock(impl_->mutex);
    if (!monitor || monitor.value > impl_->monitors.size()) return std::nullopt;
    return impl_->monitors[monitor.value - 1];
}

unsigned WindowSystem::getDpiForWindow(Hwnd hwnd) const {
    std::lock_guard lock(impl_->mutex);
    const Window* root = impl_->find(impl_->rootOf(hwnd));
    if (!root || !root->remote_socket.empty()) return 0;
    return root->dpi;
}

unsigned WindowSystem::getDpiForSystem() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->system_dpi;
}

int WindowSystem::getSystemMetrics(int index) const {
    std::lock_guard lock(impl_->mutex);
    const auto& list = impl_->monitors;
    const MonitorInfo& primary =
        *std::find_if(list.begin(), list.end(), [](const MonitorInfo& m) { return m.primary; });
    Rect virtual_screen = list.front().monitor;
    for (const auto& m : list) {
        virtual_screen.left = std::min(virtual_screen.left, m.monitor.left);
        virtual_screen.top = std::min(virtual_screen.top, m.monitor.top);
        virtual_screen.right = std::max(virtual_screen.right, m.monitor.right);
        virtual_screen.bottom = std::max(virtual_screen.bottom, m.monitor.bottom);
    }
    switch (index) {
        case SM_CXSCREEN: return primary.monitor.width();
        case SM_CYSCREEN: return primary.monitor.height();
        case SM_XVIRTUALSCREEN: return virtual_screen.left;
        case SM_YVIRTUALSCREEN: return virtual_screen.top;
        case SM_CXVIRTUALSCREEN: return virtual_screen.width();
        case SM_CYVIRTUALSCREEN: return virtual_screen.height();
        case SM_CMONITORS: return static_cast<int>(list.size());
        default: return systemMetricForDpi(index, impl_->system_dpi);
    }
}

int WindowSystem::getSystemMetricsForDpi(int index, unsigned dpi) const {
    switch (index) {
        case SM_CXSCREEN:
        case SM_CYSCREEN:
        case SM_XVIRTUALSCREEN:
        case SM_YVIRTUALSCREEN:
        case SM_CXVIRTUALSCREEN:
        case SM_CYVIRTUALSCREEN:
        case SM_CMONITORS: return getSystemMetrics(index);
        default: return systemMetricForDpi(index, dpi);
    }
}

unsigned WindowSystem::getDoubleClickTime() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->double_click_ms;
}

void WindowSystem::setDoubleClickTime(unsigned ms) {
    std::lock_guard lock(impl_->mutex);
    impl_->double_click_ms = ms == 0 ? 500 : ms;
}

Point WindowSystem::getCursorPos() const {
    std::unique_lock lock(impl_->mutex);
    if (impl_->pointer_sync && impl_->pointer_sync_thread == std::this_thread::get_id()) {
        const auto sync = impl_->pointer_sync;
        lock.unlock();
        sync();
        lock.lock();
    }
    return impl_->cursor;
}

void WindowSystem::setPointerSync(std::function<void()> sync) {
    std::lock_guard lock(impl_->mutex);
    impl_->pointer_sync = std::move(sync);
    impl_->pointer_sync_thread = std::this_thread::get_id();
}

void WindowSystem::flushToDisplay() {
    std::unique_lock lock(impl_->mutex);
    if (!impl_->display_flush || impl_->display_flush_thread != std::this_thread::get_id()) return;
    const auto flush = impl_->display_flush;
    lock.unlock();
    flush();
}

void WindowSystem::setDisplayFlush(std::function<void()> flush) {
    std::lock_guard lock(impl_->mutex);
    impl_->display_flush = std::move(flush);
    impl_->display_flush_thread = std::this_thread::get_id();
}

namespace {

Point insideClip(const std::optional<Rect>& clip, Point point) {
    if (clip) {
        point.x = std::clamp(point.x, clip->left, std::max(clip->left, clip->right - 1));
        point.y = std::clamp(point.y, clip->top, std::max(clip->top, clip->bottom - 1));
    }
    return point;
}

}  // namespace

void WindowSystem::setCursorPos(Point point) {
    std::lock_guard lock(impl_->mutex);
    impl_->cursor = insideClip(impl_->cursor_clip, point);
    ++impl_->cursor_placements;
}

void WindowSystem::followPointer(Point point) {
    std::lock_guard lock(impl_->mutex);
    impl_->cursor = insideClip(impl_->cursor_clip, point);
}

std::uint64_t WindowSystem::cursorPlacements() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->cursor_placements;
}

void WindowSystem::clipCursor(std::optional<Rect> rect) {
    std::lock_guard lock(impl_->mutex);
    impl_->cursor_clip = rect;
    // A cursor outside the new rectangle moves into it, as on Windows; the host keeps the
    // display's pointer inside on its own.
    impl_->cursor = insideClip(rect, impl_->cursor);
}

std::optional<Rect> WindowSystem::getClipCursor() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->cursor_clip;
}

HCursor WindowSystem::setCursor(HCursor cursor) {
    std::lock_guard lock(impl_->mutex);
    return std::exchange(impl_->cursor_shape, cursor);
}

HCursor WindowSystem::getCursor() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->cursor_shape;
}

}  // namespace platform::ui
