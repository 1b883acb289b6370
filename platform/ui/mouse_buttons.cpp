#include "platform/ui/mouse_buttons.hpp"

#include "platform/ui/key_state.hpp"
#include "platform/ui/messages.hpp"

#include <atomic>
#include <mutex>

namespace platform::ui {
namespace {

std::mutex g_mutex;
std::function<DWORD()> g_query;
std::atomic<bool> g_swapped{false};

WParam keyFlagOf(MouseButton button) {
    switch (button) {
        case MouseButton::left: return MK_LBUTTON;
        case MouseButton::right: return MK_RBUTTON;
        case MouseButton::middle: return MK_MBUTTON;
    }
    return 0;
}

}  // namespace

void setMouseButtonQuery(std::function<DWORD()> query) {
    std::lock_guard lock(g_mutex);
    g_query = std::move(query);
}

WParam virtualKeyOf(MouseButton button) {
    switch (button) {
        case MouseButton::left: return 0x01;
        case MouseButton::right: return 0x02;
        case MouseButton::middle: return 0x04;
    }
    return 0;
}

bool isMouseButtonDown(MouseButton button) {
    std::function<DWORD()> query;
    {
        std::lock_guard lock(g_mutex);
        query = g_query;
    }
    if (!query) return isKeyPressed(virtualKeyOf(button));
    return (query() & keyFlagOf(button)) != 0;
}

void setMouseButtonsSwapped(bool swapped) { g_swapped = swapped; }

bool mouseButtonsSwapped() { return g_swapped; }

bool isPrimaryMouseButtonDown() {
    return isMouseButtonDown(mouseButtonsSwapped() ? MouseButton::right : MouseButton::left);
}

}  // namespace platform::ui
