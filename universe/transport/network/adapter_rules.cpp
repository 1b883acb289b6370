#include "universe/transport/network/adapter_rules.hpp"

#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>

#include <algorithm>

#include <sys/socket.h>

namespace Velmar::Http {

AddressFamily addressFamilyOf(int socketFamily) {
    return socketFamily == AF_INET    ? AddressFamily::ipv4
           : socketFamily == AF_INET6 ? AddressFamily::ipv6
                                      : AddressFamily::unspec;
}

std::string addressText(const Ipv4Bytes& address) { return asio::ip::address_v4(address).to_string(); }
std::string addressText(const Ipv6Bytes& address) { return asio::ip::address_v6(address).to_string(); }

namespace {

bool isBluetooth(const platform::NetAdapter& adapter) {
    return adapter.description.find("Bluetooth") != std::string::npos;
}

bool isLinkLocal(const asio::ip::address& address) {
    if (!address.is_v6()) return false;
    const auto bytes = address.to_v6().to_bytes();
    return bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
}

template <class T>
bool sameElements(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    const auto in = [](const std::vector<T>& list, const T& value) {
        return std::find(list.begin(), list.end(), value) != list.end();
    };
    return std::all_of(a.begin(), a.end(), [&](const T& v) { return in(b, v); }) &&
           std::all_of(b.begin(), b.end(), [&](const T& v) { return in(a, v); });
}

}  // namespace

bool FindAdapterAddresses(const platform::NetInfo& net, std::uint64_t adapterId, AdapterAddresses& out,
                          AddressFamily family) {
    out = AdapterAddresses{};
    const auto adapters = net.adapters();
    if (!adapters) return false;
    const auto adapter = std::find_if(adapters->begin(), adapters->end(), [adapterId](const platform::NetAdapter& a) {
        return (a.type == platform::IfType::ethernet || a.type == platform::IfType::ieee80211) && !isBluetooth(a) &&
               a.luid == adapterId;
    });
    if (adapter == adapters->end()) return false;
    bool found_v4 = false;
    bool found_v6 = false;
    for (const auto& address : adapter->addresses) {
        if (address.is_v4() && !found_v4 && family != AddressFamily::ipv6) {
            out.ipv4 = address.to_v4().to_bytes();
            found_v4 = true;
        } else if (isLinkLocal(address) && !found_v6 && family != AddressFamily::ipv4) {
            out.ipv6 = address.to_v6().to_bytes();
            out.scope = adapter->index;
            found_v6 = true;
        }
    }
    switch (family) {
        case AddressFamily::ipv4: return found_v4;
        case AddressFamily::ipv6: return found_v6;
        case AddressFamily::unspec: return found_v4 || found_v6;
    }
    return false;
}

bool EnumerateAdapters(const platform::NetInfo& net, WifiAddressList& list) {
    const auto adapters = net.adapters();
    if (!adapters) return false;
    WifiAddressList fresh;
    for (const auto& adapter : *adapters) {
        if (!adapter.up || adapter.type != platform::IfType::ieee80211 || isBluetooth(adapter)) continue;
        const auto v4 = std::find_if(adapter.addresses.begin(), adapter.addresses.end(),
                                     [](const asio::ip::address& a) { return a.is_v4(); });
        if (v4 != adapter.addresses.end() && !v4->to_v4().is_unspecified()) fresh.ipv4.push_back(v4->to_v4().to_bytes());
        const auto v6 = std::find_if(adapter.addresses.begin(), adapter.addresses.end(), isLinkLocal);
        if (v6 != adapter.addresses.end()) fresh.ipv6.push_back({v6->to_v6().to_bytes(), adapter.index});
    }
    const bool changed = !sameElements(fresh.ipv4, list.ipv4) || !sameElements(fresh.ipv6, list.ipv6);
    list = std::move(fresh);
    return changed;
}

}  // namespace Velmar::Http
