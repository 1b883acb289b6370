#include "core/peer_config_file.hpp"

#include <algorithm>

namespace core {
namespace {

template <std::size_t N>
void load(ByteView bytes, std::size_t offset, std::array<std::uint8_t, N>& out) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
}

template <std::size_t N, std::size_t M>
void store(std::array<std::uint8_t, M>& out, std::size_t offset, const std::array<std::uint8_t, N>& in) {
    std::copy(in.begin(), in.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

Result<DeviceSlotRecord> parseDeviceSlotRecord(ByteView b) {
    using R = DeviceSlotRecord;
    if (b.size() < R::kSize) return shortInputError("device slot record");
    R r;
    r.present = b[R::kPresentOffset];
    load(b, R::kAddressOffset, r.address);
    r.hello_received = b[R::kHelloOffset];
    r.width = loadLe16(b.data() + R::kWidthOffset);
    r.height = loadLe16(b.data() + R::kHeightOffset);
    r.portrait = b[R::kPortraitOffset];
    r.keyboard_layout = b[R::kKeyboardLayoutOffset];
    r.device_type = b[R::kDeviceTypeOffset];
    r.attribute1 = b[R::kAttribute1Offset];
    r.attribute2 = b[R::kAttribute2Offset];
    r.index = b[R::kIndexOffset];
    r.user_option = b[R::kUserOptionOffset];
    r.position = b[R::kPositionOffset];
    r.return_at_edge = b[R::kReturnAtEdgeOffset];
    r.mouse_mode = b[R::kMouseModeOffset];
    r.pointer_speed = b[R::kPointerSpeedOffset];
    r.clipboard_allowed = b[R::kClipboardAllowedOffset];
    r.prefer_network = b[R::kPreferNetworkOffset];
    r.win_ctrl_swap = b[R::kWinCtrlSwapOffset];
    r.sharing_policy = b[R::kSharingPolicyOffset];
    return r;
}

std::array<std::uint8_t, DeviceSlotRecord::kSize> serialize(const DeviceSlotRecord& r) {
    using R = DeviceSlotRecord;
    std::array<std::uint8_t, R::kSize> out{};
    out[R::kPresentOffset] = r.present;
    store(out, R::kAddressOffset, r.address);
    out[R::kHelloOffset] = r.hello_received;
    storeLe16(out.data() + R::kWidthOffset, r.width);
    storeLe16(out.data() + R::kHeightOffset, r.height);
    out[R::kPortraitOffset] = r.portrait;
    out[R::kKeyboardLayoutOffset] = r.keyboard_layout;
    out[R::kDeviceTypeOffset] = r.device_type;
    out[R::kAttribute1Offset] = r.attribute1;
    out[R::kAttribute2Offset] = r.attribute2;
    out[R::kIndexOffset] = r.index;
    out[R::kUserOptionOffset] = r.user_option;
    out[R::kPositionOffset] = r.position;
    out[R::kReturnAtEdgeOffset] = r.return_at_edge;
    out[R::kMouseModeOffset] = r.mouse_mode;
    out[R::kPointerSpeedOffset] = r.pointer_speed;
    out[R::kClipboardAllowedOffset] = r.clipboard_allowed;
    out[R::kPreferNetworkOffset] = r.prefer_network;
    out[R::kWinCtrlSwapOffset] = r.win_ctrl_swap;
    out[R::kSharingPolicyOffset] = r.sharing_policy;
    return out;
}

Result<PeerAddressBlock> parsePeerAddressBlock(ByteView b) {
    using P = PeerAddressBlock;
    if (b.size() < P::kSize) return shortInputError("peer address block");
    P p;
    p.adapter_luid = loadLe64(b.data() + P::kAdapterOffset);
    load(b, P::kLocalIpv4Offset, p.local_ipv4);
    load(b, P::kLocalIpv6Offset, p.local_ipv6);
    load(b, P::kPeerIpv4Offset, p.peer_ipv4);
    load(b, P::kPeerIpv6Offset, p.peer_ipv6);
    p.peer_port = loadLe16(b.data() + P::kPeerPortOffset);
    p.pending = b[P::kPendingOffset];
    p.option = b[P::kOptionOffset];
    load(b, P::kOpaqueOffset, p.opaque);
    return p;
}

std::array<std::uint8_t, PeerAddressBlock::kSize> serialize(const PeerAddressBlock& p) {
    using P = PeerAddressBlock;
    std::array<std::uint8_t, P::kSize> out{};
    storeLe64(out.data() + P::kAdapterOffset, p.adapter_luid);
    store(out, P::kLocalIpv4Offset, p.local_ipv4);
    store(out, P::kLocalIpv6Offset, p.local_ipv6);
    store(out, P::kPeerIpv4Offset, p.peer_ipv4);
    store(out, P::kPeerIpv6Offset, p.peer_ipv6);
    storeLe16(out.data() + P::kPeerPortOffset, p.peer_port);
    out[P::kPendingOffset] = p.pending;
    out[P::kOptionOffset] = p.option;
    store(out, P::kOpaqueOffset, p.opaque);
    return out;
}

Result<KnownServerBlock> parseKnownServerBlock(ByteView b) {
    using K = KnownServerBlock;
    if (b.size() < K::kSize) return shortInputError("known server block");
    K k;
    load(b, K::kCurrentOffset, k.current);
    for (std::size_t i = 0; i < K::kListCapacity; ++i) {
        RadioAddress address{};
        load(b, K::kListOffset + i * address.size(), address);
        if (!isZero(address)) k.known.push_back(address);
    }
    return k;
}

std::array<std::uint8_t, KnownServerBlock::kSize> serialize(const KnownServerBlock& k) {
    using K = KnownServerBlock;
    std::array<std::uint8_t, K::kSize> out{};
    store(out, K::kCurrentOffset, k.current);
    const std::size_t count = std::min(k.known.size(), K::kListCapacity);
    for (std::size_t i = 0; i < count; ++i) store(out, K::kListOffset + i * 6, k.known[i]);
    return out;
}

Result<KnownServerRecord> parseKnownServerRecord(ByteView b) {
    using K = KnownServerRecord;
    if (b.size() < K::kSize) return shortInputError("known server record");
    K k;
    load(b, K::kAddressOffset, k.address);
    load(b, K::kOpaqueOffset, k.opaque);
    k.peer = *parsePeerAddressBlock(b.subspan(K::kPeerOffset));
    return k;
}

std::array<std::uint8_t, KnownServerRecord::kSize> serialize(const KnownServerRecord& k) {
    using K = KnownServerRecord;
    std::array<std::uint8_t, K::kSize> out{};
    store(out, K::kAddressOffset, k.address);
    store(out, K::kOpaqueOffset, k.opaque);
    store(out, K::kPeerOffset, serialize(k.peer));
    return out;
}

}  // namespace core
