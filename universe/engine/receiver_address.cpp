#include "universe/engine/receiver_address.hpp"

#include "core/log.hpp"

namespace Velmar::Kvm {
namespace {

constexpr const char* kReceiverAddressArea = "engine";

bool carriesReceiver(const platform::NetAdapter& adapter, std::uint64_t luid) {
    const bool wired_or_wireless =
        adapter.type == platform::IfType::ethernet || adapter.type == platform::IfType::ieee80211;
    return wired_or_wireless && adapter.description.find("Bluetooth") == std::string::npos && adapter.luid == luid;
}

// fe80::/10: first byte FE, top two bits of the second 10.
bool isLinkLocalV6(const asio::ip::address_v6::bytes_type& bytes) {
    return bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80;
}

}  // namespace

core::PeerAddressRecord receiverAddressRecord(const platform::NetInfo* net_info, std::uint16_t port,
                                              std::uint64_t adapter) {
    core::PeerAddressRecord record;
    if (port == 0 || net_info == nullptr) return record;
    const auto adapters = net_info->adapters();
    if (!adapters) {
        core::log::info(kReceiverAddressArea, "no adapters for the receiver's address: {}", adapters.error().message());
        return record;
    }
    for (const auto& candidate : *adapters) {
        if (!carriesReceiver(candidate, adapter)) continue;
        bool have_v4 = false, have_v6 = false;
        for (const auto& address : candidate.addresses) {
            if (address.is_v4() && !have_v4) {
                record.ipv4 = address.to_v4().to_bytes();
                have_v4 = true;
            } else if (address.is_v6() && !have_v6 && isLinkLocalV6(address.to_v6().to_bytes())) {
                record.ipv6 = address.to_v6().to_bytes();
                have_v6 = true;
            }
        }
        if (have_v4 || have_v6) record.port = port;
        break;
    }
    return record;
}

}  // namespace Velmar::Kvm
