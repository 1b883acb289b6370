#pragma once

#include "platform/ui/foreground_window.hpp"

namespace Velmar::Center {

// A program of another process fills its monitor in the foreground (a game, a film, a slide
// show): capture and the arrow-key overlay stay away from it. False without a query, without a
// foreground window, for a minimised or framed one, for the desktop or shell, for this process's
// own windows and for a window whose program cannot be told.
bool IsForegroundFullScreen(platform::ui::ForegroundWindowQuery* query);

}  // namespace Velmar::Center
