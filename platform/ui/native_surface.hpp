#pragma once

#include "core/result.hpp"
#include "platform/ui/types.hpp"

#include <optional>
#include <string>

namespace platform::ui {

// A display that gives a child window a native window of its own, for a renderer that draws on
// it by itself (SDL_CreateWindowFrom): the X host. The surface follows the child's place, size
// and visibility, and exists also while the child's top-level window is hidden.
class SurfaceDisplay {
public:
    virtual ~SurfaceDisplay() = default;
    virtual core::Result<unsigned long> nativeSurface(Hwnd child) = 0;
    virtual void releaseNativeSurface(Hwnd child) = 0;
};

// Installs the display (nullptr removes it); the caller keeps it alive while installed.
void setSurfaceDisplay(SurfaceDisplay* display);
// The installed display's surface for the child; an error without a display.
core::Result<unsigned long> nativeSurface(Hwnd child);
void releaseNativeSurface(Hwnd child);

// The shell's property store of a top-level window: the application id it groups under in the
// taskbar (the X host makes it the window's X class) and whether it may be pinned there. Kept
// until the window is destroyed.
struct ShellProperties {
    std::wstring app_user_model_id;
    bool prevent_pinning = false;
};
void setShellProperties(Hwnd top, ShellProperties properties);
std::optional<ShellProperties> shellProperties(Hwnd top);

}  // namespace platform::ui
