#pragma once

#include "core/bytes.hpp"
#include "core/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The address record the Bluetooth address messages carry: one side's addresses as seen for one
// peer. Addresses are in network byte order, as in sin_addr and sin6_addr; numbers little-endian.
namespace core {

struct PeerAddressRecord {
    static constexpr std::size_t kIpv4Offset = 0;
    static constexpr std::size_t kIpv6Offset = 4;
    static constexpr std::size_t kPortOffset = 20;
    static constexpr std::size_t kChangesOffset = 22;
    static constexpr std::size_t kSize = 23;

    std::array<std::uint8_t, 4> ipv4{};
    std::array<std::uint8_t, 16> ipv6{};
    std::uint16_t port = 0;  // the sender's own HTTPS port
    std::uint8_t changes = 0;  // 1 IPv4, 2 IPv6, 4 port changed and not yet confirmed by the peer

    bool operator==(const PeerAddressRecord&) const = default;
};
static_assert(PeerAddressRecord::kChangesOffset + 1 == PeerAddressRecord::kSize);

Result<PeerAddressRecord> readPeerAddressRecord(ByteView bytes);
void writePeerAddressRecord(const PeerAddressRecord& record, std::span<std::uint8_t, PeerAddressRecord::kSize> out);

}  // namespace core
