#pragma once

#include "core/result.hpp"
#include "platform/ui/foreground_window.hpp"

#include <memory>

namespace platform::ui::host {

// The foreground window of an X display as the window manager tells it (EWMH): the active
// window, its frame, its state and type, and its process (_NET_WM_PID, the program's name from
// /proc). It keeps a display connection of its own; asked on one thread at a time.
class XForegroundWindow : public ForegroundWindowQuery {
public:
    // Fails without an X display.
    static core::Result<std::unique_ptr<XForegroundWindow>> create();
    ~XForegroundWindow() override;
    XForegroundWindow(const XForegroundWindow&) = delete;
    XForegroundWindow& operator=(const XForegroundWindow&) = delete;

    std::optional<ForegroundWindow> foreground() override;

private:
    struct Connection;
    explicit XForegroundWindow(std::unique_ptr<Connection> connection);

    std::unique_ptr<Connection> connection_;
};

}  // namespace platform::ui::host
