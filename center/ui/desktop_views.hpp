#pragma once

#include "center/core/desktop_views.hpp"

namespace Velmar::Center {

// The views and dialogs of this layer that the hidden main window opens: the main frame with
// the layout view, and the client's network settings dialog over the hidden main window.
DesktopViews MakeDesktopViews();

}  // namespace Velmar::Center
