#include "universe/engine/peer_tables.hpp"

#include <algorithm>

namespace Velmar::Kvm {
namespace {

template <class Address>
bool known(const Address& address) {
    return std::any_of(address.begin(), address.end(), [](std::uint8_t byte) { return byte != 0; });
}

template <class Address>
void enter(std::map<Address, std::vector<Velmar::Http::PeerEntry<Address>>>& table, const Address& local,
           const Address& peer, int slot) {
    auto& entries = table[local];
    const Velmar::Http::PeerEntry<Address> entry{peer, static_cast<std::uint8_t>(slot)};
    const bool present = std::any_of(entries.begin(), entries.end(),
                                     [&](const auto& e) { return e.peer == entry.peer && e.slot == entry.slot; });
    if (!present) entries.push_back(entry);
}

}  // namespace

PeerTables PeerTablesOfPlacedSlots(const Velmar::Host::ServerConfig& config) {
    PeerTables tables;
    for (const int slot : config.position_slot) {
        if (slot < 0 || slot >= core::kDeviceSlotCount) continue;
        const auto& record = config.slot_data[static_cast<std::size_t>(slot)];
        if (!(record.pending & core::PeerAddressBlock::kIpv4Changed) && known(record.local_ipv4) &&
            known(record.peer_ipv4))
            enter(tables.v4, record.local_ipv4, record.peer_ipv4, slot);
        if (!(record.pending & core::PeerAddressBlock::kIpv6Changed) && known(record.local_ipv6) &&
            known(record.peer_ipv6))
            enter(tables.v6, record.local_ipv6, record.peer_ipv6, slot);
    }
    return tables;
}

}  // namespace Velmar::Kvm
