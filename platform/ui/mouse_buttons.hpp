#pragma once

#include "platform/ui/types.hpp"

#include <functional>

// GetAsyncKeyState's answer for the mouse buttons, and SM_SWAPBUTTON. During another program's
// drag the buttons' messages go to that program, so the buttons are asked of the display: the
// host installs its query of the pointer; without one the key-state table answers (virtual keys
// 1, 2 and 4, set with setKeyPressed).
namespace platform::ui {

enum class MouseButton { left, right, middle };

// The query answers the MK_LBUTTON, MK_RBUTTON and MK_MBUTTON of the buttons held now; it is
// called on the thread that asks. An empty function removes it.
void setMouseButtonQuery(std::function<DWORD()> query);
// Whether the physical button is down.
bool isMouseButtonDown(MouseButton button);
// The virtual key of a physical button, for setKeyPressed.
WParam virtualKeyOf(MouseButton button);
void setMouseButtonsSwapped(bool swapped);
bool mouseButtonsSwapped();
// The button that selects and drags: the right one while the buttons are swapped.
bool isPrimaryMouseButtonDown();

}  // namespace platform::ui
