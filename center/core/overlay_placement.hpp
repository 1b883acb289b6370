#pragma once

#include "platform/ui/wnd.hpp"

#include <optional>

namespace Velmar::Center {

// Centres a window in the work area of the monitor nearest the cursor, at that monitor's DPI: when
// the monitor's DPI is not the window's, the window first moves to the work area's corner so that
// it takes the monitor's DPI (and its size for it). Moves only when the place differs from
// `last_position`, which then holds the new place.
void CentreOnCursorMonitor(platform::ui::CWnd& window, std::optional<platform::ui::Point>& last_position);

}  // namespace Velmar::Center
