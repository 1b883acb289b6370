#pragma once

#include "core/device.hpp"

#include <cstdint>
#include <string>

namespace core {

// The name under which a peer's share is reached: "velmar", the device address most significant
// byte first and the index byte, in lower-case hex (20 characters). The index tells installations
// of one device apart: 0 for a Bluetooth smart device, 0x0A for the server PC as its clients name
// it, and the index a client PC announced for that client as its server names it.
std::string FormatPeerHostName(const RadioAddress& address, std::uint8_t index);

// The index of the server PC in the name a client PC gives it.
inline constexpr std::uint8_t kServerHostIndex = 0x0A;

}  // namespace core
