#pragma once

#include "platform/ui/types.hpp"

#include <functional>

namespace platform::ui {

// The keyboard state the host feeds (GetKeyState's role for the default procedure and the
// controls): whether a virtual key is held. Any thread.
void setKeyPressed(WParam key, bool down);
bool isKeyPressed(WParam key);

// GetAsyncKeyState of the mouse buttons as MK_LBUTTON, MK_RBUTTON and MK_MBUTTON flags: the
// display's pointer when a host has installed its reading (the display may hold the pointer
// where no window message tells of its buttons), else the buttons the model's input pressed.
// The host's reading runs on the calling thread, which is then the host's; an empty function
// withdraws it.
DWORD mouseButtonsDown();
void setMouseButtonsQuery(std::function<DWORD()> query);

}  // namespace platform::ui
