#include "platform/ui/native_surface.hpp"

#include "platform/ui/window_system.hpp"

#include <atomic>
#include <map>
#include <mutex>

namespace platform::ui {

namespace {
// Installed and used on the GUI thread; atomic so that a display made on another thread is seen.
std::atomic<SurfaceDisplay*> g_display{nullptr};
std::mutex g_properties_mutex;
std::map<Hwnd, ShellProperties> g_properties;
}  // namespace

void setSurfaceDisplay(SurfaceDisplay* display) { g_display = display; }

core::Result<unsigned long> nativeSurface(Hwnd child) {
    SurfaceDisplay* display = g_display.load();
    if (!display) return core::makeError(std::errc::no_such_device, "native surface: no display");
    return display->nativeSurface(child);
}

void releaseNativeSurface(Hwnd child) {
    if (SurfaceDisplay* display = g_display.load()) display->releaseNativeSurface(child);
}

void setShellProperties(Hwnd top, ShellProperties properties) {
    std::lock_guard lock(g_properties_mutex);
    // Entries of destroyed windows go here; their handles never come back.
    std::erase_if(g_properties, [](const auto& entry) { return !system().isWindow(entry.first); });
    g_properties[top] = std::move(properties);
}

std::optional<ShellProperties> shellProperties(Hwnd top) {
    std::lock_guard lock(g_properties_mutex);
    auto it = g_properties.find(top);
    if (it == g_properties.end() || !system().isWindow(top)) return std::nullopt;
    return it->second;
}

}  // namespace platform::ui
