#pragma once

#include "platform/neighbour_table.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace platform::sim {

// A neighbour table that tests script: entries present at once, entries that appear only when
// resolved, and the number of resolves asked for.
class FakeNeighbourTable : public NeighbourTable {
public:
    core::Result<MacAddress> lookup(const asio::ip::address& address, std::uint64_t adapter_luid) const override;
    core::Result<MacAddress> resolve(const asio::ip::address& address, std::uint64_t adapter_luid,
                                     std::chrono::milliseconds wait) override;

    // The table holds the entry from now on.
    void setEntry(const asio::ip::address& address, std::uint64_t adapter_luid, const MacAddress& mac);
    // The entry enters the table when a resolve asks for it.
    void setResolvable(const asio::ip::address& address, std::uint64_t adapter_luid, const MacAddress& mac);
    int resolveCount() const;

private:
    using Key = std::pair<std::string, std::uint64_t>;
    static Key key(const asio::ip::address& address, std::uint64_t luid) { return {address.to_string(), luid}; }

    mutable std::mutex mutex_;
    std::map<Key, MacAddress> entries_;
    std::map<Key, MacAddress> resolvable_;
    int resolves_ = 0;
};

}  // namespace platform::sim
