#pragma once

#include "platform/ui/types.hpp"

namespace platform::ui {

// The keyboard state the host feeds (GetKeyState's role for the default procedure and the
// controls): whether a virtual key is held. Any thread.
void setKeyPressed(WParam key, bool down);
bool isKeyPressed(WParam key);

}  // namespace platform::ui
