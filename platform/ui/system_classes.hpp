#pragma once

#include "platform/ui/window_system.hpp"

#include <vector>

namespace platform::ui {

// The classes every process has without registering them: "STATIC", "BUTTON", "EDIT" and the
// dialog class "#32770". The controls keep only the state the dialog layer needs (text, check
// state, read-only, digits only) and send the notifications Windows sends for it; the full
// control models replace their procedures.
std::vector<WindowClass> systemClasses();

}  // namespace platform::ui
