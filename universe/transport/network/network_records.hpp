#pragma once

#include "core/bytes.hpp"
#include "core/peer_config_file.hpp"
#include "core/result.hpp"
#include "universe/transport/http/peer_table.hpp"

#include <array>
#include <cstdint>
#include <span>

// The address record the Bluetooth address messages carry, made from a peer's network record
// (core::PeerAddressBlock). Addresses are in network byte order, as in sin_addr and sin6_addr;
// numbers little-endian.
namespace Velmar::Http {

// One side's addresses in a Bluetooth address message.
struct PeerAddressRecord {
    static constexpr std::size_t kIpv4Offset = 0;
    static constexpr std::size_t kIpv6Offset = 4;
    static constexpr std::size_t kPortOffset = 20;
    static constexpr std::size_t kChangesOffset = 22;
    static constexpr std::size_t kSize = 23;

    Ipv4Bytes ipv4{};
    Ipv6Bytes ipv6{};
    std::uint16_t port = 0;  // the sender's own HTTPS port
    std::uint8_t changes = 0;

    bool operator==(const PeerAddressRecord&) const = default;
};
static_assert(PeerAddressRecord::kChangesOffset + 1 == PeerAddressRecord::kSize);

// This side's addresses for the peer of `record`, with this side's configured port.
PeerAddressRecord MakePeerAddressRecord(const core::PeerAddressBlock& record, std::uint16_t ownPort);
core::Result<PeerAddressRecord> readPeerAddressRecord(core::ByteView bytes);
void writePeerAddressRecord(const PeerAddressRecord& record, std::span<std::uint8_t, PeerAddressRecord::kSize> out);

}  // namespace Velmar::Http
