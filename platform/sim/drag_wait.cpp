#include "platform/sim/drag_wait.hpp"

#include "core/log.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace platform::sim {

std::optional<std::chrono::milliseconds> dragWaitFrom(const char* text) {
    if (text == nullptr || *text == 0) return std::nullopt;
    const char* end = text + std::strlen(text);
    std::uint32_t milliseconds = 0;
    const auto [stop, error] = std::from_chars(text, end, milliseconds);
    if (error != std::errc() || stop != end || milliseconds == 0) return std::nullopt;
    return std::chrono::milliseconds(milliseconds);
}

std::optional<std::chrono::milliseconds> dragWaitFromEnvironment() {
    const char* text = std::getenv("VELMAR_DRAG_WAIT_MS");
    auto wait = dragWaitFrom(text);
    if (!wait && text != nullptr && *text != 0)
        core::log::warn("desktop", "VELMAR_DRAG_WAIT_MS holds no number of milliseconds; the drag waits keep their defaults");
    return wait;
}

}  // namespace platform::sim
