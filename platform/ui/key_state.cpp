#include "platform/ui/key_state.hpp"

#include "platform/ui/messages.hpp"

#include <array>
#include <atomic>
#include <mutex>

namespace platform::ui {
namespace {

std::array<std::atomic<bool>, 256> g_keys{};

// The virtual keys of the mouse buttons.
constexpr WParam kLeftButtonKey = 0x01;
constexpr WParam kRightButtonKey = 0x02;
constexpr WParam kMiddleButtonKey = 0x04;

std::mutex g_buttons_mutex;
std::function<DWORD()> g_buttons_query;

}  // namespace

void setKeyPressed(WParam key, bool down) { g_keys[key & 0xFF] = down; }
bool isKeyPressed(WParam key) { return g_keys[key & 0xFF]; }

DWORD mouseButtonsDown() {
    {
        std::lock_guard lock(g_buttons_mutex);
        if (g_buttons_query) return g_buttons_query() & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON);
    }
    return (isKeyPressed(kLeftButtonKey) ? MK_LBUTTON : 0u) | (isKeyPressed(kRightButtonKey) ? MK_RBUTTON : 0u) |
           (isKeyPressed(kMiddleButtonKey) ? MK_MBUTTON : 0u);
}

void setMouseButtonsQuery(std::function<DWORD()> query) {
    std::lock_guard lock(g_buttons_mutex);
    g_buttons_query = std::move(query);
}

}  // namespace platform::ui
