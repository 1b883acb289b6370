#pragma once

#include "platform/ui/host/input_router.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>

namespace platform::ui::host {

// What the parts of the host share: the model, the input router and the queue of work that GTK's
// callbacks leave for the pump (they never call into the model themselves).
struct HostContext {
    HostContext(WindowSystem& window_system, std::filesystem::path drives)
        : ui(window_system), router(window_system), drives_dir(std::move(drives)) {}

    WindowSystem& ui;
    InputRouter router;
    // Where file lists' drives other than C: lie (Host::Options::drives_dir).
    const std::filesystem::path drives_dir;
    std::deque<std::function<void()>> pending;
    // Input went into the model: repaint at the next pumps, once its messages have run.
    int repaints_due = 0;
    // Lets the window manager move the host window of `top` with the pointer, if it still has one
    // (queued work may run after a nested loop destroyed it).
    std::function<void(Hwnd top, unsigned button, Point root, std::uint32_t time)> begin_move;
    // A press of the first button on the caption or frame of `top` at a screen point: true when
    // it was the close box's or the menu bar's (the host then closes the window or opens the
    // item's menu), false when it moves the window.
    std::function<bool(Hwnd top, Point screen)> caption_press;

    void defer(std::function<void()> work) {
        pending.push_back(std::move(work));
        repaints_due = 2;
    }
};

}  // namespace platform::ui::host
