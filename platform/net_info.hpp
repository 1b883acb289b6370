#pragma once

#include "core/result.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/ip/address.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Interface types with the numbers of the IANA ifType registry, as adapter tables report them.
enum class IfType : std::uint16_t { other = 1, ethernet = 6, loopback = 24, ieee80211 = 71, tunnel = 131 };

// One network adapter as the system lists it.
struct NetAdapter {
    // Stable id of the adapter while it exists: the type in bits 48-63 and the interface index in
    // bits 24-47, the layout of a NET_LUID.
    std::uint64_t luid = 0;
    std::uint32_t index = 0;  // the interface index, also the scope of its link-local addresses
    IfType type = IfType::other;
    std::string name;
    // What the adapter is; a Bluetooth network adapter's description contains "Bluetooth".
    std::string description;
    bool up = false;
    // Unicast addresses in the system's order; IPv6 ones carry their scope id.
    std::vector<asio::ip::address> addresses;
    // The hardware address (6 bytes for Ethernet and Wi-Fi); empty when the adapter has none.
    std::vector<std::uint8_t> physical_address;

    bool operator==(const NetAdapter&) const = default;
};

std::uint64_t makeLuid(IfType type, std::uint32_t index);

// What changed on an adapter.
struct NetChange {
    enum class Kind { parameter = 0, added = 1, deleted = 2 };
    std::uint64_t luid = 0;
    Kind kind = Kind::parameter;
    // AF_INET or AF_INET6 for an address change; AF_UNSPEC for the adapter itself.
    int family = 0;

    bool operator==(const NetChange&) const = default;
};

// Ends change delivery when destroyed; no callback runs after its destructor returned, provided
// it is destroyed on the executor the callbacks run on.
class NetSubscription {
public:
    virtual ~NetSubscription() = default;
};

// The adapters of the machine and the changes made to them.
class NetInfo {
public:
    using ChangeHandler = std::function<void(const NetChange&)>;

    virtual ~NetInfo() = default;
    virtual core::Result<std::vector<NetAdapter>> adapters() const = 0;
    // Calls `handler` on `executor` for every later change.
    virtual core::Result<std::unique_ptr<NetSubscription>> subscribe(asio::any_io_executor executor,
                                                                     ChangeHandler handler) = 0;
};

// The Linux backend: getifaddrs, /sys/class/net and rtnetlink notifications, in the network
// namespace of the thread that makes it. Interfaces named in VELMAR_WIFI_INTERFACES (separated by
// commas) are reported as IEEE 802.11: test namespaces have no wireless adapter.
std::unique_ptr<NetInfo> makeSystemNetInfo();

}  // namespace platform
