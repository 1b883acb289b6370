#pragma once

#include "core/result.hpp"

#include <asio/ip/address.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

namespace platform {

// A hardware address, in the order it goes on the wire.
using MacAddress = std::array<std::uint8_t, 6>;

// The IP-to-hardware address table of the machine's adapters (IP Helper's neighbour table).
// Adapters are named by their LUID (NetAdapter::luid). Callable from any thread.
class NeighbourTable {
public:
    virtual ~NeighbourTable() = default;
    // The hardware address that `address` has on the adapter, when the table holds a valid one.
    virtual core::Result<MacAddress> lookup(const asio::ip::address& address, std::uint64_t adapter_luid) const = 0;
    // Asks the adapter to find the address's hardware address and waits at most `wait` for it;
    // blocks the calling thread meanwhile.
    virtual core::Result<MacAddress> resolve(const asio::ip::address& address, std::uint64_t adapter_luid,
                                             std::chrono::milliseconds wait) = 0;
};

// The Linux backend: rtnetlink RTM_GETNEIGH on the adapter's interface, in the network namespace
// of the calling thread; a resolve sends one empty UDP datagram to the address to make the kernel
// probe, then reads the table until the entry is valid or the wait is over.
std::unique_ptr<NeighbourTable> makeSystemNeighbourTable();

}  // namespace platform
