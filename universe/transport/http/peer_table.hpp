#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// Which peers the HTTPS server admits: per address family, a map from a local address (bytes in
// network order, ordered bytewise) to the peers listed for it, each with its device slot.
namespace Velmar::Http {

using Ipv4Bytes = std::array<std::uint8_t, 4>;
using Ipv6Bytes = std::array<std::uint8_t, 16>;

template <class Address>
struct PeerEntry {
    Address peer{};
    std::uint8_t slot = 0;
};

using IPv4PeerTable = std::map<Ipv4Bytes, std::vector<PeerEntry<Ipv4Bytes>>>;
using IPv6PeerTable = std::map<Ipv6Bytes, std::vector<PeerEntry<Ipv6Bytes>>>;

// The slot of the first entry under `local` whose peer is `remote`; nothing when the peer is not
// listed for that local address.
template <class Address>
std::optional<int> FindPeerSlot(const std::map<Address, std::vector<PeerEntry<Address>>>& table,
                                const Address& local, const Address& remote) {
    const auto it = table.find(local);
    if (it == table.end()) return std::nullopt;
    for (const auto& entry : it->second)
        if (entry.peer == remote) return entry.slot;
    return std::nullopt;
}

}  // namespace Velmar::Http
