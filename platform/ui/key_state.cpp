#include "platform/ui/key_state.hpp"

#include <array>
#include <atomic>

namespace platform::ui {
namespace {

std::array<std::atomic<bool>, 256> g_keys{};

}  // namespace

void setKeyPressed(WParam key, bool down) { g_keys[key & 0xFF] = down; }
bool isKeyPressed(WParam key) { return g_keys[key & 0xFF]; }

}  // namespace platform::ui
