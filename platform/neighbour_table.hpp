#pragma once

#include "core/result.hpp"

#include <asio/ip/address.hpp>

#include <array>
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
    // Asks the adapter to find the address's hardware address and returns at once; `lookup` has
    // it once the peer has answered.
    virtual void probe(const asio::ip::address& address, std::uint64_t adapter_luid) = 0;
};

// The Linux backend: rtnetlink RTM_GETNEIGH on the adapter's interface, in the network namespace
// of the calling thread; a probe sends one empty UDP datagram to the address, which makes the
// kernel ask for its hardware address.
std::unique_ptr<NeighbourTable> makeSystemNeighbourTable();

}  // namespace platform
