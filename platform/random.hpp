#pragma once

#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace platform {

// Fills the buffer from the system's random source (getrandom).
core::Result<void> randomBytes(std::span<std::uint8_t> out);

using Uuid = std::array<std::uint8_t, 16>;
// A random (version 4) UUID.
core::Result<Uuid> newUuid();

}  // namespace platform
