#pragma once

#include <chrono>
#include <optional>

namespace platform::sim {

// The one wait both programs' drag steps use instead of their own short ones, from
// VELMAR_DRAG_WAIT_MS: a run on a loaded test machine, where a drag moved by another program
// comes long after the product's fraction of a second, sets it. Unset, empty, zero or not a
// whole number of milliseconds: none, and every wait keeps its default.
std::optional<std::chrono::milliseconds> dragWaitFrom(const char* text);
std::optional<std::chrono::milliseconds> dragWaitFromEnvironment();

}  // namespace platform::sim
