#pragma once

#include "platform/net_info.hpp"

#include <cstdint>
#include <map>
#include <string>

namespace Velmar::Center {

// The adapters a link to a server may use, by adapter id (LUID) with their descriptions: the
// Ethernet and Wi-Fi adapters that are up, Bluetooth network adapters (a description containing
// "Bluetooth") never; the configured adapter `current_id` also while it is down, so that a
// choice made once stays shown. False when the system cannot list its adapters.
bool EnumerateNetworkAdapters(const platform::NetInfo& net_info, std::uint64_t current_id,
                              std::map<std::uint64_t, std::wstring>& adapters);

}  // namespace Velmar::Center
