#include "core/peer_address_record.hpp"

#include <algorithm>

namespace core {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> takePeerAddressField(ByteView bytes, std::size_t offset) {
    std::array<std::uint8_t, N> out{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
    return out;
}

template <std::size_t N>
void putPeerAddressField(std::span<std::uint8_t> out, std::size_t offset, const std::array<std::uint8_t, N>& value) {
    std::copy(value.begin(), value.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

Result<PeerAddressRecord> readPeerAddressRecord(ByteView bytes) {
    using R = PeerAddressRecord;
    if (bytes.size() < R::kSize) return makeError(std::errc::message_size, "peer address record");
    return PeerAddressRecord{takePeerAddressField<4>(bytes, R::kIpv4Offset),
                             takePeerAddressField<16>(bytes, R::kIpv6Offset), loadLe16(bytes.data() + R::kPortOffset),
                             bytes[R::kChangesOffset]};
}

void writePeerAddressRecord(const PeerAddressRecord& record, std::span<std::uint8_t, PeerAddressRecord::kSize> out) {
    using R = PeerAddressRecord;
    putPeerAddressField(out, R::kIpv4Offset, record.ipv4);
    putPeerAddressField(out, R::kIpv6Offset, record.ipv6);
    storeLe16(out.data() + R::kPortOffset, record.port);
    out[R::kChangesOffset] = record.changes;
}

}  // namespace core
