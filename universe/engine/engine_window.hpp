#pragma once

#include "platform/ui/types.hpp"

namespace Velmar::Kvm {

// Registers the program's own window class "STATIC" (found before the system class of that name)
// with EngineWindowProc, once before any engine runs. Needs the process's window system.
bool RegisterEngineWindowClass();

// The hidden engine window's procedure: what it does not handle itself goes to the window
// procedure of the engine's mode.
platform::ui::LResult EngineWindowProc(platform::ui::Hwnd hwnd, platform::ui::UINT message, platform::ui::WParam wparam,
                                       platform::ui::LParam lparam);

}  // namespace Velmar::Kvm
