#pragma once

#include "core/result.hpp"
#include "platform/ui/native_surface.hpp"
#include "platform/ui/window_system.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The window model shown on an X11 display: one GTK 3 top-level window per visible top-level
// model window, drawn by the renderer; pointer, wheel and key input routed into the model; focus
// and activation kept in step; the monitors and DPI of the X server given to the model; the
// clipboard bridged both ways; tray icons; popup menus; the drag image; native X child windows for
// SDL.
namespace platform::ui::host {

// One per process, made on the thread that owns the program's windows (the GUI thread), after the
// window system. It does its work from a timer of a hidden model window, so it runs whenever that
// thread asks the model for messages: in the program's loop and in every nested loop (modal
// dialogs, menus, drags) alike; that timer needs a clock that passes by itself (the window
// system's steady clock; with a manual clock, call pump()). GTK's callbacks only queue work; the
// model is touched outside GLib's dispatch, so a window procedure may open a modal loop from any
// input. The host is destroyed on its thread, never from within work it runs. While it lives it
// is the window layer's surface display.
class Host : public SurfaceDisplay {
public:
    struct Options {
        std::string display;  // X display name; empty: $DISPLAY
        std::chrono::milliseconds pump_interval{15};
        // The longest a window's picture may lag behind a change of the model that no input caused.
        std::chrono::milliseconds repaint_interval{100};
        // The root's drive folder (Root::drivesDir(), absolute): file lists on X's clipboard and in
        // its drags name the files of drives other than C: below it. Empty: only C: is carried.
        std::filesystem::path drives_dir;
    };

    // Fails when no X display can be opened; the program then runs on the model alone.
    static core::Result<std::unique_ptr<Host>> create(WindowSystem& ui, Options options);
    static core::Result<std::unique_ptr<Host>> create(WindowSystem& ui) { return create(ui, Options{}); }
    // The monitors of the display (`display` as in Options) and the DPI its Xft.dpi gives them.
    // A window system made with them starts at the primary one's DPI as its system DPI, as a
    // program aware of each monitor's DPI does; a host made later finds them in place. Fails
    // when no X display can be opened.
    static core::Result<std::vector<MonitorInfo>> displayMonitors(const std::string& display);
    ~Host() override;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Handles what the display has sent and brings the host windows in step with the model now
    // (the timer does the same every pump interval).
    void pump();

    // A native X window covering the model child window `child` (kept on its place, size and
    // visibility), for a renderer that draws on its own, e.g. SDL_CreateWindowFrom. It lives until
    // the child is destroyed or released. A top-level window not shown yet gets its X window now,
    // unmapped, so that the renderer is ready before the window first shows.
    core::Result<unsigned long> nativeSurface(Hwnd child) override;
    void releaseNativeSurface(Hwnd child) override;

    // The X window that shows a top-level model window; 0 when it is not shown.
    unsigned long xWindowOf(Hwnd top) const;
    // Where a tray icon is shown on the screen (in the tray, or the preview window where the
    // display has no tray host); nullopt while that is not known.
    std::optional<Rect> trayIconRect(Hwnd hwnd, UINT id) const;
    // Where the popup menu the model tracks now is shown on the screen (its first level);
    // nullopt while none is.
    std::optional<Rect> popupMenuRect() const;
    // Where the model's drag image is shown on the screen; nullopt while no drag shows one.
    std::optional<Rect> dragImageRect() const;
    // The effect the X program under the pointer takes for the model's drag now (DROPEFFECT_*);
    // nullopt while no drag of the model runs on the display.
    std::optional<DWORD> dragEffect() const;
    // Whether a notification area host (a system tray) runs on the display.
    bool trayHostPresent() const;

    struct Impl;

private:
    explicit Host(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::ui::host
