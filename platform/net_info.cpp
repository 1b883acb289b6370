#include "platform/net_info.hpp"

#include "core/log.hpp"

#include <asio/posix/stream_descriptor.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_arp.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

static_assert(__linux__, "the system adapter table is read the Linux way");

namespace platform {

std::uint64_t makeLuid(IfType type, std::uint32_t index) {
    return (static_cast<std::uint64_t>(type) << 48) | (static_cast<std::uint64_t>(index & 0xFFFFFF) << 24);
}

namespace {

const std::filesystem::path kSysNet = "/sys/class/net";

IfType typeOfArp(unsigned arp_type) {
    switch (arp_type) {
        case ARPHRD_ETHER: return IfType::ethernet;
        case ARPHRD_LOOPBACK: return IfType::loopback;
        case ARPHRD_IEEE80211:
        case ARPHRD_IEEE80211_RADIOTAP: return IfType::ieee80211;
        case ARPHRD_TUNNEL:
        case ARPHRD_TUNNEL6:
        case ARPHRD_SIT:
        case ARPHRD_NONE: return IfType::tunnel;
        default: return IfType::other;
    }
}

std::string linkTarget(const std::filesystem::path& link) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(link, error);
    return error ? std::string() : target.filename().string();
}

bool namedAsWifi(const std::string& name) {
    const char* names = std::getenv("VELMAR_WIFI_INTERFACES");
    if (names == nullptr) return false;
    std::istringstream list(names);
    std::string listed;
    while (std::getline(list, listed, ','))
        if (listed == name) return true;
    return false;
}

// An Ethernet-framed adapter is Wi-Fi when the kernel lists it as wireless. The adapter table and
// the change notifications both type adapters here, so a change carries the LUID the table gives.
IfType typeOfLink(const std::string& name, unsigned arp_type) {
    if (namedAsWifi(name)) return IfType::ieee80211;
    const auto dir = kSysNet / name;
    IfType type = typeOfArp(arp_type);
    std::error_code error;
    if (type == IfType::ethernet &&
        (std::filesystem::exists(dir / "wireless", error) || std::filesystem::exists(dir / "phy80211", error)))
        type = IfType::ieee80211;
    return type;
}

IfType typeOf(const std::string& name) {
    unsigned arp_type = 0;
    std::ifstream(kSysNet / name / "type") >> arp_type;
    return typeOfLink(name, arp_type);
}

// The interface's name as a link message carries it; the index may already name nothing when the
// link is gone.
std::string linkName(const nlmsghdr* header) {
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
    auto length = static_cast<int>(IFLA_PAYLOAD(header));
    for (const auto* attribute = IFLA_RTA(info); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type != IFLA_IFNAME) continue;
        const auto* text = static_cast<const char*>(RTA_DATA(attribute));
        return std::string(text, ::strnlen(text, RTA_PAYLOAD(attribute)));
    }
    return {};
}

// The bus the adapter sits on tells a Bluetooth network adapter apart; the driver names others.
std::string describe(const std::string& name) {
    const auto device = kSysNet / name / "device";
    if (linkTarget(device / "subsystem") == "bluetooth") return "Bluetooth Device (Personal Area Network) " + name;
    const std::string driver = linkTarget(device / "driver");
    return driver.empty() ? name : driver + " " + name;
}

class NetlinkSubscription : public NetSubscription {
public:
    NetlinkSubscription(asio::any_io_executor executor, int fd, NetInfo::ChangeHandler handler)
        : state_(std::make_shared<State>(executor, fd, std::move(handler))) {
        read(state_);
    }
    ~NetlinkSubscription() override {
        state_->active = false;
        std::error_code ignored;
        state_->descriptor.close(ignored);
    }

private:
    struct State {
        State(asio::any_io_executor executor, int fd, NetInfo::ChangeHandler h)
            : descriptor(executor, fd), handler(std::move(h)) {}
        asio::posix::stream_descriptor descriptor;
        NetInfo::ChangeHandler handler;
        std::array<std::uint8_t, 16384> buffer{};
        // The adapters as last reported, by LUID, so an overflow can report what it hid.
        std::set<std::uint64_t> known = presentAdapters();
        bool active = true;
    };

    static std::set<std::uint64_t> presentAdapters() {
        std::set<std::uint64_t> present;
        if (struct if_nameindex* list = if_nameindex(); list != nullptr) {
            for (const struct if_nameindex* entry = list; entry->if_index != 0; ++entry)
                present.insert(makeLuid(typeOf(entry->if_name), entry->if_index));
            if_freenameindex(list);
        }
        return present;
    }

    static void read(const std::shared_ptr<State>& state) {
        state->descriptor.async_read_some(asio::buffer(state->buffer),
                                          [state](const std::error_code& error, std::size_t n) {
                                              if (!state->active) return;
                                              // A burst of changes overflowed the socket: some were
                                              // dropped, but the ones after it still come.
                                              if (error == asio::error::no_buffer_space) resync(*state);
                                              else if (error) return;
                                              else deliver(*state, n);
                                              if (state->active) read(state);
                                          });
    }

    // Which changes were lost is unknown: every adapter is reported changed, and those gone since
    // as deleted.
    static void resync(State& state) {
        const std::set<std::uint64_t> present = presentAdapters();
        std::vector<NetChange> changes;
        for (const std::uint64_t luid : state.known)
            if (!present.contains(luid)) changes.push_back({luid, NetChange::Kind::deleted, AF_UNSPEC});
        for (const std::uint64_t luid : present) changes.push_back({luid, NetChange::Kind::parameter, AF_UNSPEC});
        state.known = present;
        for (const NetChange& change : changes) {
            if (!state.active) return;
            state.handler(change);
        }
    }

    static void deliver(State& state, std::size_t n) {
        auto length = static_cast<int>(n);
        for (auto* header = reinterpret_cast<const nlmsghdr*>(state.buffer.data()); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            NetChange change;
            switch (header->nlmsg_type) {
                case RTM_NEWLINK:
                case RTM_DELLINK: {
                    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) continue;
                    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
                    change.kind = header->nlmsg_type == RTM_DELLINK ? NetChange::Kind::deleted
                                                                    : NetChange::Kind::parameter;
                    change.family = AF_UNSPEC;
                    change.luid = makeLuid(typeOfLink(linkName(header), info->ifi_type),
                                           static_cast<std::uint32_t>(info->ifi_index));
                    break;
                }
                case RTM_NEWADDR:
                case RTM_DELADDR: {
                    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) continue;
                    const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(header));
                    char name[IF_NAMESIZE] = {};
                    const IfType type =
                        if_indextoname(info->ifa_index, name) != nullptr ? typeOf(name) : IfType::other;
                    change.kind = NetChange::Kind::parameter;
                    change.family = info->ifa_family;
                    change.luid = makeLuid(type, info->ifa_index);
                    break;
                }
                default: continue;
            }
            if (change.kind == NetChange::Kind::deleted) state.known.erase(change.luid);
            else state.known.insert(change.luid);
            if (!state.active) return;
            state.handler(change);
        }
    }

    std::shared_ptr<State> state_;
};

class SystemNetInfo : public NetInfo {
public:
    core::Result<std::vector<NetAdapter>> adapters() const override {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) return core::errnoError("getifaddrs");
        std::vector<NetAdapter> adapters;
        std::map<std::string, std::size_t> by_name;
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            const std::string name = entry->ifa_name;
            auto [it, added] = by_name.emplace(name, adapters.size());
            if (added) {
                NetAdapter adapter;
                adapter.name = name;
                adapter.index = if_nametoindex(name.c_str());
                adapter.type = typeOf(name);
                adapter.luid = makeLuid(adapter.type, adapter.index);
                adapter.description = describe(name);
                adapter.up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
                adapters.push_back(std::move(adapter));
            }
            NetAdapter& adapter = adapters[it->second];
            if (entry->ifa_addr == nullptr) continue;
            if (entry->ifa_addr->sa_family == AF_PACKET) {
                const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
                const std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
                adapter.physical_address.assign(link->sll_addr, link->sll_addr + length);
            } else if (entry->ifa_addr->sa_family == AF_INET) {
                const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
                adapter.addresses.emplace_back(asio::ip::address_v4(ntohl(in->sin_addr.s_addr)));
            } else if (entry->ifa_addr->sa_family == AF_INET6) {
                const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
                asio::ip::address_v6::bytes_type bytes;
                std::copy(std::begin(in6->sin6_addr.s6_addr), std::end(in6->sin6_addr.s6_addr), bytes.begin());
                adapter.addresses.emplace_back(asio::ip::address_v6(bytes, in6->sin6_scope_id));
            }
        }
        freeifaddrs(list);
        return adapters;
    }

    core::Result<std::unique_ptr<NetSubscription>> subscribe(asio::any_io_executor executor,
                                                             ChangeHandler handler) override {
        const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (fd < 0) return core::errnoError("socket(AF_NETLINK)");
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            auto error = core::errnoError("bind(AF_NETLINK)");
            ::close(fd);
            return error;
        }
        return std::unique_ptr<NetSubscription>(new NetlinkSubscription(std::move(executor), fd, std::move(handler)));
    }
};

}  // namespace

std::unique_ptr<NetInfo> makeSystemNetInfo() {
    core::log::info("net", "adapters from getifaddrs and rtnetlink");
    return std::make_unique<SystemNetInfo>();
}

}  // namespace platform
