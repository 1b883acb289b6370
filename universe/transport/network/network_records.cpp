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

core::Result<NetworkAddressRecord> readNetworkAddressRecord(core::ByteView bytes) {
    using R = NetworkAddressRecord;
    if (bytes.size() < R::kSize) return core::makeError(std::errc::message_size, "network address record");
    R record;
    record.adapterId = core::loadLe64(bytes.data() + R::kAdapterIdOffset);
    record.localIpv4 = take<4>(bytes, R::kLocalIpv4Offset);
    record.localIpv6 = take<16>(bytes, R::kLocalIpv6Offset);
    record.peerIpv4 = take<4>(bytes, R::kPeerIpv4Offset);
    record.peerIpv6 = take<16>(bytes, R::kPeerIpv6Offset);
    record.port = core::loadLe16(bytes.data() + R::kPortOffset);
    record.changes = bytes[R::kChangesOffset];
    record.options = bytes[R::kOptionsOffset];
    record.tail = take<4>(bytes, R::kTailOffset);
    return record;
}

void writeNetworkAddressRecord(const NetworkAddressRecord& record,
                               std::span<std::uint8_t, NetworkAddressRecord::kSize> out) {
    using R = NetworkAddressRecord;
    core::storeLe64(out.data() + R::kAdapterIdOffset, record.adapterId);
    put(out, R::kLocalIpv4Offset, record.localIpv4);
    put(out, R::kLocalIpv6Offset, record.localIpv6);
    put(out, R::kPeerIpv4Offset, record.peerIpv4);
    put(out, R::kPeerIpv6Offset, record.peerIpv6);
    core::storeLe16(out.data() + R::kPortOffset, record.port);
    out[R::kChangesOffset] = record.changes;
    out[R::kOptionsOffset] = record.options;
    put(out, R::kTailOffset, record.tail);
}

PeerAddressRecord MakePeerAddressRecord(const NetworkAddressRecord& record, std::uint16_t ownPort) {
    return {record.localIpv4, record.localIpv6, ownPort, record.changes};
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
