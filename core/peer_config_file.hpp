#pragma once

#include "core/bytes.hpp"
#include "core/device.hpp"
#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <vector>

// The per-radio file "Velmar_XX_XX_XX_XX_XX_XX.Cfg": six device slot records, six slot data
// records, the known-server block and ten known-server records.
namespace core {

// One known client device.
struct DeviceSlotRecord {
    static constexpr std::size_t kSize = 43;
    static constexpr std::size_t kPresentOffset = 0;
    static constexpr std::size_t kAddressOffset = 1;
    static constexpr std::size_t kHelloOffset = 7;
    static constexpr std::size_t kWidthOffset = 8;
    static constexpr std::size_t kHeightOffset = 10;
    static constexpr std::size_t kPortraitOffset = 12;
    static constexpr std::size_t kKeyboardLayoutOffset = 13;
    static constexpr std::size_t kDeviceTypeOffset = 14;
    static constexpr std::size_t kAttribute1Offset = 15;
    static constexpr std::size_t kAttribute2Offset = 16;
    static constexpr std::size_t kIndexOffset = 17;
    static constexpr std::size_t kUserOptionOffset = 26;  // bytes 18-25 are zero
    static constexpr std::size_t kPositionOffset = 27;
    static constexpr std::size_t kReturnAtEdgeOffset = 28;
    static constexpr std::size_t kMouseModeOffset = 29;
    static constexpr std::size_t kPointerSpeedOffset = 30;
    static constexpr std::size_t kClipboardAllowedOffset = 31;
    static constexpr std::size_t kPreferNetworkOffset = 32;
    static constexpr std::size_t kWinCtrlSwapOffset = 33;
    static constexpr std::size_t kSharingPolicyOffset = 34;
    static constexpr std::size_t kZeroOffset = 35;  // 8 zero bytes up to the end
    static_assert(kZeroOffset + 8 == kSize);

    std::uint8_t present = 0;
    RadioAddress address{};
    std::uint8_t hello_received = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t portrait = 0;
    std::uint8_t keyboard_layout = 0;
    std::uint8_t device_type = 0;
    std::uint8_t attribute1 = 0;
    std::uint8_t attribute2 = 0;
    std::uint8_t index = 255;
    std::uint8_t user_option = 0;
    std::uint8_t position = 255;  // DevicePosition as stored
    std::uint8_t return_at_edge = 1;
    std::uint8_t mouse_mode = 0;
    std::uint8_t pointer_speed = 6;
    std::uint8_t clipboard_allowed = 1;
    std::uint8_t prefer_network = 0;
    std::uint8_t win_ctrl_swap = 0;
    std::uint8_t sharing_policy = 0;

    bool operator==(const DeviceSlotRecord&) const = default;
};

// The addresses exchanged with one peer: a slot's data record, and bytes 8-63 of a known-server
// record. Addresses are in network byte order, as in sin_addr and sin6_addr. Bytes 52-55 are not
// interpreted and travel as they are.
struct PeerAddressBlock {
    static constexpr std::size_t kSize = 56;
    static constexpr std::size_t kAdapterOffset = 0;
    static constexpr std::size_t kLocalIpv4Offset = 8;
    static constexpr std::size_t kLocalIpv6Offset = 12;
    static constexpr std::size_t kPeerIpv4Offset = 28;
    static constexpr std::size_t kPeerIpv6Offset = 32;
    static constexpr std::size_t kPeerPortOffset = 48;
    static constexpr std::size_t kPendingOffset = 50;
    static constexpr std::size_t kOptionOffset = 51;
    static constexpr std::size_t kOpaqueOffset = 52;
    static_assert(kOpaqueOffset + 4 == kSize);

    // Pending-announcement flags: values changed here that the peer has not echoed back yet.
    static constexpr std::uint8_t kIpv4Changed = 1, kIpv6Changed = 2, kPortChanged = 4;
    // Option bits of a client's server record: the clipboard policy, and whether the peer link
    // tries the server's IPv4 address before its IPv6 one.
    static constexpr std::uint8_t kClipboardPolicyMask = 0x03, kPreferIpv4 = 0x10;

    std::uint64_t adapter_luid = 0;          // the local adapter chosen for the peer; 0 none
    std::array<std::uint8_t, 4> local_ipv4{};  // this side's addresses on it; zero none
    std::array<std::uint8_t, 16> local_ipv6{};  // link-local
    std::array<std::uint8_t, 4> peer_ipv4{};    // as the peer announced them
    std::array<std::uint8_t, 16> peer_ipv6{};
    std::uint16_t peer_port = 0;  // the HTTPS port of the peer
    std::uint8_t pending = 0;
    // One byte, two uses. On a server's slot: non-zero while the slot's record is in use (pairing
    // writes 1), the only records the network monitor looks at. On a client's server record: the
    // server's options (kClipboardPolicyMask, kPreferIpv4), mirrored in the engine's server flags.
    std::uint8_t option = 0;
    std::array<std::uint8_t, 4> opaque{};

    bool operator==(const PeerAddressBlock&) const = default;
};
using DeviceSlotDataRecord = PeerAddressBlock;

// The current server and the list of known servers of a client PC.
struct KnownServerBlock {
    static constexpr std::size_t kSize = 74;
    static constexpr std::size_t kCurrentOffset = 0;
    static constexpr std::size_t kListOffset = 6;
    static constexpr std::size_t kListCapacity = 10;
    static_assert(kListOffset + kListCapacity * 6 + 8 == kSize);

    RadioAddress current{};
    std::vector<RadioAddress> known;  // the non-zero entries, in list order

    bool operator==(const KnownServerBlock&) const = default;
};

struct KnownServerRecord {
    static constexpr std::size_t kSize = 64;
    static constexpr std::size_t kAddressOffset = 0;
    static constexpr std::size_t kOpaqueOffset = 6;
    static constexpr std::size_t kPeerOffset = 8;
    static_assert(kPeerOffset + PeerAddressBlock::kSize == kSize);

    RadioAddress address{};
    std::array<std::uint8_t, 2> opaque{};
    PeerAddressBlock peer;

    bool operator==(const KnownServerRecord&) const = default;
};

struct PeerConfigFile {
    static constexpr std::size_t kSlotsOffset = 0;
    static constexpr std::size_t kSlotDataOffset = kSlotsOffset + kDeviceSlotCount * DeviceSlotRecord::kSize;
    static constexpr std::size_t kKnownServerBlockOffset =
        kSlotDataOffset + kDeviceSlotCount * PeerAddressBlock::kSize;
    static constexpr std::size_t kKnownServerRecordsOffset = kKnownServerBlockOffset + KnownServerBlock::kSize;
    static constexpr std::size_t kKnownServerRecordCount = 10;
    static constexpr std::size_t kSize = kKnownServerRecordsOffset + kKnownServerRecordCount * KnownServerRecord::kSize;
    static_assert(kSlotDataOffset == 258 && kKnownServerBlockOffset == 594 && kKnownServerRecordsOffset == 668);
    static_assert(kSize == 1308);

    static constexpr std::size_t slotOffset(DeviceSlot slot) { return kSlotsOffset + slot * DeviceSlotRecord::kSize; }
    static constexpr std::size_t slotDataOffset(DeviceSlot slot) {
        return kSlotDataOffset + slot * PeerAddressBlock::kSize;
    }
    static constexpr std::size_t knownServerRecordOffset(std::size_t index) {
        return kKnownServerRecordsOffset + index * KnownServerRecord::kSize;
    }
};

Result<DeviceSlotRecord> parseDeviceSlotRecord(ByteView bytes);
std::array<std::uint8_t, DeviceSlotRecord::kSize> serialize(const DeviceSlotRecord& record);
Result<PeerAddressBlock> parsePeerAddressBlock(ByteView bytes);
std::array<std::uint8_t, PeerAddressBlock::kSize> serialize(const PeerAddressBlock& block);
Result<KnownServerBlock> parseKnownServerBlock(ByteView bytes);
// More than ten known servers do not fit: the caller keeps the list within the capacity.
std::array<std::uint8_t, KnownServerBlock::kSize> serialize(const KnownServerBlock& block);
Result<KnownServerRecord> parseKnownServerRecord(ByteView bytes);
std::array<std::uint8_t, KnownServerRecord::kSize> serialize(const KnownServerRecord& record);

}  // namespace core
