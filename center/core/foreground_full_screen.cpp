#include "center/core/foreground_full_screen.hpp"

#include "platform/ui/window_system.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace Velmar::Center {
namespace {

bool isShellProgram(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name == "explorer.exe";
}

}  // namespace

bool IsForegroundFullScreen(platform::ui::ForegroundWindowQuery* query) {
    if (query == nullptr) return false;
    const auto window = query->foreground();
    if (!window || window->minimised || window->bordered || window->desktop_or_shell) return false;
    if (!window->pid || *window->pid == getpid()) return false;
    if (!window->executable || isShellProgram(*window->executable)) return false;
    auto& ui = platform::ui::system();
    const auto monitor = ui.getMonitorInfo(ui.monitorFromRect(window->rect, platform::ui::MONITOR_DEFAULTTONEAREST));
    if (!monitor) return false;
    return window->rect.width() >= monitor->monitor.width() && window->rect.height() >= monitor->monitor.height();
}

}  // namespace Velmar::Center
