#pragma once

#include "platform/ui/host/host.hpp"
#include "platform/ui/window_system.hpp"

#include <chrono>
#include <ctime>
#include <functional>

namespace tests {

// Runs the model's messages (the host pumps from its timer among them) and the host until done()
// holds; false when the limit passed first.
inline bool runModelAndHostUntil(platform::ui::WindowSystem& ui, platform::ui::host::Host& host, const std::function<bool()>& done,
                                 std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        platform::ui::Msg msg;
        while (ui.peekMessage(msg)) ui.dispatchMessage(msg);
        host.pump();
        struct timespec pause {0, 2'000'000};
        nanosleep(&pause, nullptr);
    }
    return true;
}

}  // namespace tests
