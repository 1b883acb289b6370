#pragma once

#include "core/bytes.hpp"
#include "core/result.hpp"

#include <array>
#include <cstdint>

namespace core {

// The events the keyboard filter signals, handed over with IOCTL_KBFILTER_SET_EVENTS: a count,
// four padding bytes (any value), then one 8-byte handle per event in this order.
struct KbFilterEventTable {
    enum Entry : std::size_t {
        kHotkey = 0,
        kHighlightLeft = 1,  // + DevicePosition
        kChooseLeft = 5,     // + DevicePosition
        kCancel = 9,
        kWindowReady = 10,   // blocks the mouse hotkey while signalled
        kMultimediaKeys = 11,
        kMainWindow = 12,
    };
    static constexpr std::uint32_t kCount = 13;
    static constexpr std::size_t kSize = 112;
    static constexpr std::size_t kCountOffset = 0;
    static constexpr std::size_t kPaddingOffset = 4;
    static constexpr std::size_t kHandlesOffset = 8;
    static_assert(kHandlesOffset + kCount * 8 == kSize);

    std::array<std::uint64_t, kCount> handles{};

    bool operator==(const KbFilterEventTable&) const = default;
};

// Refuses a count other than 13.
Result<KbFilterEventTable> parseKbFilterEventTable(ByteView bytes);
std::array<std::uint8_t, KbFilterEventTable::kSize> serialize(const KbFilterEventTable& table);

}  // namespace core
