#pragma once

#include "platform/net_info.hpp"
#include "universe/transport/http/peer_table.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// Which local adapters and addresses the network tracking uses for its peers.
namespace Velmar::Http {

enum class AddressFamily { unspec, ipv4, ipv6 };

// The family of a change's AF_INET or AF_INET6; unspec for anything else.
AddressFamily addressFamilyOf(int socketFamily);

// An address of a record is known when it is not all zero.
template <class Address>
bool addressKnown(const Address& address) {
    return std::any_of(address.begin(), address.end(), [](std::uint8_t byte) { return byte != 0; });
}

// The text of an address as the firewall takes it: link-local ones without a zone.
std::string addressText(const Ipv4Bytes& address);
std::string addressText(const Ipv6Bytes& address);

struct AdapterAddresses {
    Ipv4Bytes ipv4{};
    Ipv6Bytes ipv6{};     // link-local (fe80::/10) only
    std::uint32_t scope = 0;  // the adapter's interface index, with an IPv6 address
};

// The addresses of the adapter `adapterId`, when it is an Ethernet or Wi-Fi adapter that is not
// a Bluetooth network adapter (its state plays no part): the first IPv4 address (0.0.0.0 too)
// and the first link-local IPv6 address. Outputs are cleared first. True when an address of the
// asked family (either, for unspec) was found; false too when the adapters cannot be listed.
bool FindAdapterAddresses(const platform::NetInfo& net, std::uint64_t adapterId, AdapterAddresses& out,
                          AddressFamily family);

struct LinkLocalAddress {
    Ipv6Bytes address{};
    std::uint32_t index = 0;
    bool operator==(const LinkLocalAddress&) const = default;
};

// The addresses of the Wi-Fi adapters that are up, which the engine offers its Bluetooth peers.
struct WifiAddressList {
    std::vector<Ipv4Bytes> ipv4;  // without 0.0.0.0
    std::vector<LinkLocalAddress> ipv6;
};

// Rebuilds the list; true when it now holds other addresses than before (order plays no part).
// A failed listing leaves the list as it was and answers false.
bool EnumerateAdapters(const platform::NetInfo& net, WifiAddressList& list);

}  // namespace Velmar::Http
