#pragma once

#include "core/peer_address_record.hpp"
#include "platform/net_info.hpp"

#include <cstdint>

namespace Velmar::Kvm {

// Where smart devices reach the desktop program's mirroring receiver: the first IPv4 and the
// first link-local IPv6 address of the wired or wireless adapter it listens on (never a
// Bluetooth network adapter), with its port. All zero while the receiver is stopped or nothing
// of the adapter is found, which tells a device that no receiver is reachable.
core::PeerAddressRecord receiverAddressRecord(const platform::NetInfo* net_info, std::uint16_t port,
                                              std::uint64_t adapter);

}  // namespace Velmar::Kvm
