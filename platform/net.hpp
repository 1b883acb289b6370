#pragma once

#include <cstdint>

namespace platform {

// True when a TCP socket can be bound to 0.0.0.0:port right now; the socket is closed at once.
bool isTcpPortFree(std::uint16_t port);

}  // namespace platform
