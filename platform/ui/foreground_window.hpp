#pragma once

#include "platform/ui/types.hpp"

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform::ui {

// What the desktop tells about the window a person is using, which may belong to any program of
// the session (the model only knows this process's windows).
struct ForegroundWindow {
    Rect rect;                // on the virtual screen, frame included
    bool minimised = false;
    bool bordered = false;    // the window manager draws a frame or caption around it
    bool desktop_or_shell = false;
    std::optional<pid_t> pid;              // none when the window does not say
    std::optional<std::string> executable;  // the file name of its program, none when unreadable
};

// The session's foreground window, asked anew each time (GetForegroundWindow and what the system
// tells about it). Called on the GUI thread.
class ForegroundWindowQuery {
public:
    virtual ~ForegroundWindowQuery() = default;
    // Nothing when no window has the foreground or the desktop cannot be asked.
    virtual std::optional<ForegroundWindow> foreground() = 0;
};

}  // namespace platform::ui
