#include "core/peer_host_name.hpp"

#include <fmt/format.h>

namespace core {

std::string FormatPeerHostName(const RadioAddress& address, std::uint8_t index) {
    return fmt::format("velmar{}{:02x}", addressHex(address, false), index);
}

}  // namespace core
