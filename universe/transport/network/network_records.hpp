#pragma once

#include "core/peer_address_record.hpp"
#include "core/peer_config_file.hpp"

#include <cstdint>

// This side's address record for a peer, made from the peer's network record
// (core::PeerAddressBlock).
namespace Velmar::Http {

using core::PeerAddressRecord;

// This side's addresses for the peer of `record`, with this side's configured port.
PeerAddressRecord MakePeerAddressRecord(const core::PeerAddressBlock& record, std::uint16_t ownPort);

// The record names an IPv4 or an IPv6 address.
bool RecordHoldsAddress(const PeerAddressRecord& record);

}  // namespace Velmar::Http
