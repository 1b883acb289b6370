#include "platform/neighbour_table.hpp"

#include <array>
#include <cstring>
#include <optional>

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

// The interface index sits in bits 24-47 of a LUID (makeLuid).
int interfaceIndex(std::uint64_t luid) { return static_cast<int>((luid >> 24) & 0xFFFFFF); }

class SocketFd {
public:
    explicit SocketFd(int fd) : fd_(fd) {}
    ~SocketFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    SocketFd(const SocketFd&) = delete;
    SocketFd& operator=(const SocketFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool sameAddress(const asio::ip::address& address, const void* data, std::size_t length) {
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        return length == bytes.size() && std::memcmp(bytes.data(), data, length) == 0;
    }
    const auto bytes = address.to_v6().to_bytes();
    return length == bytes.size() && std::memcmp(bytes.data(), data, length) == 0;
}

// Entries that hold no usable hardware address: not yet resolved, failed, or placeholders.
bool usable(std::uint16_t state) {
    return (state & (NUD_INCOMPLETE | NUD_FAILED | NUD_NOARP)) == 0 && state != NUD_NONE;
}

core::Result<MacAddress> dumpLookup(const asio::ip::address& address, int index) {
    SocketFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (fd.get() < 0) return core::errnoError("socket(NETLINK_ROUTE)");
    struct {
        nlmsghdr header;
        ndmsg message;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.message.ndm_family = address.is_v4() ? AF_INET : AF_INET6;
    request.message.ndm_ifindex = index;
    if (::send(fd.get(), &request, sizeof request, 0) < 0) return core::errnoError("send(RTM_GETNEIGH)");

    std::optional<MacAddress> found;
    std::array<char, 16384> buffer{};
    for (;;) {
        const ssize_t length = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
        if (length < 0) return core::errnoError("recv(RTM_GETNEIGH)");
        auto remaining = static_cast<unsigned>(length);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_type == NLMSG_DONE) {
                if (found) return *found;
                return core::makeError(std::errc::no_such_device_or_address, "neighbour " + address.to_string());
            }
            if (header->nlmsg_type == NLMSG_ERROR) return core::makeError(std::errc::io_error, "RTM_GETNEIGH");
            if (header->nlmsg_type != RTM_NEWNEIGH || found) continue;
            const auto* entry = static_cast<const ndmsg*>(NLMSG_DATA(header));
            if (entry->ndm_ifindex != index || !usable(entry->ndm_state)) continue;
            bool matches = false;
            std::optional<MacAddress> mac;
            int attributes_length = static_cast<int>(RTM_PAYLOAD(header));
            for (auto* attribute = reinterpret_cast<rtattr*>(RTM_RTA(entry)); RTA_OK(attribute, attributes_length);
                 attribute = RTA_NEXT(attribute, attributes_length)) {
                if (attribute->rta_type == NDA_DST) {
                    matches = sameAddress(address, RTA_DATA(attribute), RTA_PAYLOAD(attribute));
                } else if (attribute->rta_type == NDA_LLADDR && RTA_PAYLOAD(attribute) == 6) {
                    MacAddress bytes{};
                    std::memcpy(bytes.data(), RTA_DATA(attribute), bytes.size());
                    mac = bytes;
                }
            }
            if (matches && mac) found = mac;
        }
    }
}

class SystemNeighbourTable : public NeighbourTable {
public:
    core::Result<MacAddress> lookup(const asio::ip::address& address, std::uint64_t adapter_luid) const override {
        return dumpLookup(address, interfaceIndex(adapter_luid));
    }

    // An empty datagram to the discard port makes the kernel look the hardware address up.
    void probe(const asio::ip::address& address, std::uint64_t adapter_luid) override {
        const int index = interfaceIndex(adapter_luid);
        SocketFd fd(::socket(address.is_v4() ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) return;
        constexpr std::uint16_t kDiscardPort = 9;
        if (address.is_v4()) {
            sockaddr_in target{};
            target.sin_family = AF_INET;
            target.sin_port = htons(kDiscardPort);
            const auto bytes = address.to_v4().to_bytes();
            std::memcpy(&target.sin_addr, bytes.data(), bytes.size());
            ::sendto(fd.get(), "", 0, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&target), sizeof target);
        } else {
            sockaddr_in6 target{};
            target.sin6_family = AF_INET6;
            target.sin6_port = htons(kDiscardPort);
            target.sin6_scope_id = static_cast<std::uint32_t>(index);
            const auto bytes = address.to_v6().to_bytes();
            std::memcpy(&target.sin6_addr, bytes.data(), bytes.size());
            ::sendto(fd.get(), "", 0, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&target), sizeof target);
        }
    }
};

}  // namespace

std::unique_ptr<NeighbourTable> makeSystemNeighbourTable() { return std::make_unique<SystemNeighbourTable>(); }

}  // namespace platform
