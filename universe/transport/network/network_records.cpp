#include "universe/transport/network/network_records.hpp"

#include <algorithm>

namespace Velmar::Http {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> take(core::ByteView bytes, std::size_t offset) {
    std::array<std::uint8_t, N> out{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
    return out;
}

template <std::size_t N>
void put(std::span<std::uint8_t> out, std::size_t offset, const std::array<std::uint8_t, N>& value) {
    std::copy(value.begin(), value.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

PeerAddressRecord MakePeerAddressRecord(const core::PeerAddressBlock& record, std::uint16_t ownPort) {
    return {record.local_ipv4, record.local_ipv6, ownPort, record.pending};
}

core::Result<PeerAddressRecord> readPeerAddressRecord(core::ByteView bytes) {
    using R = PeerAddressRecord;
    if (bytes.size() < R::kSize) return core::makeError(std::errc::message_size, "peer address record");
    return PeerAddressRecord{take<4>(bytes, R::kIpv4Offset), take<16>(bytes, R::kIpv6Offset),
                             core::loadLe16(bytes.data() + R::kPortOffset), bytes[R::kChangesOffset]};
}

void writePeerAddressRecord(const PeerAddressRecord& record, std::span<std::uint8_t, PeerAddressRecord::kSize> out) {
    using R = PeerAddressRecord;
    put(out, R::kIpv4Offset, record.ipv4);
    put(out, R::kIpv6Offset, record.ipv6);
    core::storeLe16(out.data() + R::kPortOffset, record.port);
    out[R::kChangesOffset] = record.changes;
}

}  // namespace Velmar::Http
