#include "platform/sim/fake_neighbour_table.hpp"

namespace platform::sim {

core::Result<MacAddress> FakeNeighbourTable::lookup(const asio::ip::address& address,
                                                    std::uint64_t adapter_luid) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(key(address, adapter_luid));
    if (found == entries_.end())
        return core::makeError(std::errc::no_such_device_or_address, "neighbour " + address.to_string());
    return found->second;
}

void FakeNeighbourTable::probe(const asio::ip::address& address, std::uint64_t adapter_luid) {
    std::lock_guard lock(mutex_);
    ++probes_;
    const auto pending = resolvable_.find(key(address, adapter_luid));
    if (pending != resolvable_.end()) {
        entries_[pending->first] = pending->second;
        resolvable_.erase(pending);
    }
}

void FakeNeighbourTable::setEntry(const asio::ip::address& address, std::uint64_t adapter_luid,
                                  const MacAddress& mac) {
    std::lock_guard lock(mutex_);
    entries_[key(address, adapter_luid)] = mac;
}

void FakeNeighbourTable::setResolvable(const asio::ip::address& address, std::uint64_t adapter_luid,
                                       const MacAddress& mac) {
    std::lock_guard lock(mutex_);
    resolvable_[key(address, adapter_luid)] = mac;
}

int FakeNeighbourTable::probeCount() const {
    std::lock_guard lock(mutex_);
    return probes_;
}

}  // namespace platform::sim
