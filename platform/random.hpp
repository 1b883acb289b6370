#pragma once

#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace platform {

// Fills the buffer from the system's random source (getrandom).
core::Result<void> randomBytes(std::span<std::uint8_t> out);

using Uuid = std::array<std::uint8_t, 16>;
// A random (version 4) UUID.
core::Result<Uuid> newUuid();

}  // namespace platform

namespace platform {

// A new random UUID as 36 lower-case characters (8-4-4-4-12). When the random source fails it
// answers the fixed text "2e9cc3c5-426a-cea0-3136-a51bafc04c0f", as the system always has: use it
// for names, never for anything that must be unpredictable (nonces, tokens, boundaries).
std::string MakeUuidString();
// The text form of a UUID.
std::string uuidText(const Uuid& uuid);

}  // namespace platform
