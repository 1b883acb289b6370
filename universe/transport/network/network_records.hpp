#pragma once

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "universe/transport/http/peer_table.hpp"

#include <array>
#include <cstdint>
#include <span>

// The network record of one peer as both configuration files store it, and the address record
// the Bluetooth address messages carry. Addresses are in network byte order, as in sin_addr and
// sin6_addr; numbers little-endian.
namespace Velmar::Http {

// Bits of NetworkAddressRecord::changes: values the peer has not yet echoed back.
inline constexpr std::uint8_t kChangedLocalIpv4 = 0x01;
inline constexpr std::uint8_t kChangedLocalIpv6 = 0x02;
inline constexpr std::uint8_t kChangedOwnPort = 0x04;
// Option bit of a known server: the peer link tries IPv4 before IPv6.
inline constexpr std::uint8_t kOptionPreferIpv4 = 0x10;

struct NetworkAddressRecord {
    static constexpr std::size_t kAdapterIdOffset = 0;
    static constexpr std::size_t kLocalIpv4Offset = 8;
    static constexpr std::size_t kLocalIpv6Offset = 12;
    static constexpr std::size_t kPeerIpv4Offset = 28;
    static constexpr std::size_t kPeerIpv6Offset = 32;
    static constexpr std::size_t kPortOffset = 48;
    static constexpr std::size_t kChangesOffset = 50;
    static constexpr std::size_t kOptionsOffset = 51;
    static constexpr std::size_t kTailOffset = 52;
    static constexpr std::size_t kSize = 56;

    std::uint64_t adapterId = 0;  // NET_LUID of the local adapter chosen for the peer; 0 none
    Ipv4Bytes localIpv4{};        // 0 none
    Ipv6Bytes localIpv6{};        // link-local; all zero none
    Ipv4Bytes peerIpv4{};         // as the peer announced it; 0 none
    Ipv6Bytes peerIpv6{};
    std::uint16_t port = 0;
    std::uint8_t changes = 0;
    std::uint8_t options = 0;
    std::array<std::uint8_t, 4> tail{};  // not ours: kept as read

    bool operator==(const NetworkAddressRecord&) const = default;
};
static_assert(NetworkAddressRecord::kTailOffset + 4 == NetworkAddressRecord::kSize);

core::Result<NetworkAddressRecord> readNetworkAddressRecord(core::ByteView bytes);
void writeNetworkAddressRecord(const NetworkAddressRecord& record,
                               std::span<std::uint8_t, NetworkAddressRecord::kSize> out);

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
PeerAddressRecord MakePeerAddressRecord(const NetworkAddressRecord& record, std::uint16_t ownPort);
core::Result<PeerAddressRecord> readPeerAddressRecord(core::ByteView bytes);
void writePeerAddressRecord(const PeerAddressRecord& record, std::span<std::uint8_t, PeerAddressRecord::kSize> out);

}  // namespace Velmar::Http
