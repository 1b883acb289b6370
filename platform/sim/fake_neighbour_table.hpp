#pragma once

#include "platform/neighbour_table.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace platform::sim {

// A neighbour table that tests script: entries present at once, entries that appear only when
// probed, and the number of probes asked for.
class FakeNeighbourTable : public NeighbourTable {
public:
    core::Result<MacAddress> lookup(const asio::ip::address& address, std::uint64_t adapter_luid) const override;
    void probe(const asio::ip::address& address, std::uint64_t adapter_luid) override;

    // The table holds the entry from now on.
    void setEntry(const asio::ip::address& address, std::uint64_t adapter_luid, const MacAddress& mac);
    // The entry enters the table when a probe asks for it.
    void setResolvable(const asio::ip::address& address, std::uint64_t adapter_luid, const MacAddress& mac);
    int probeCount() const;

private:
    using Key = std::pair<std::string, std::uint64_t>;
    static Key key(const asio::ip::address& address, std::uint64_t luid) { return {address.to_string(), luid}; }

    mutable std::mutex mutex_;
    std::map<Key, MacAddress> entries_;
    std::map<Key, MacAddress> resolvable_;
    int probes_ = 0;
};

}  // namespace platform::sim
