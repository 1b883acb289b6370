#pragma once

#include "core/bytes.hpp"
#include "core/result.hpp"

#include <array>
#include <cstdint>

namespace core {

// What IOCTL_HIDPROFILE_CONFIGURE gives the HID profile driver: a fixed header, the length of
// the report descriptor and the descriptor itself, zero-padded.
struct HidProfileConfigBlock {
    static constexpr std::size_t kSize = 532;
    static constexpr std::size_t kHeaderOffset = 0;
    static constexpr std::size_t kDescriptorLengthOffset = 16;
    static constexpr std::size_t kDescriptorOffset = 20;
    static constexpr std::size_t kDescriptorSize = 376;
    static constexpr std::size_t kPaddingOffset = kDescriptorOffset + kDescriptorSize;
    static_assert(kPaddingOffset + 136 == kSize);
    static constexpr std::array<std::uint8_t, 16> kHeader{0x00, 0x01, 0xC0, 0x00, 0x00, 0x01, 0x01, 0x01,
                                                          0xFF, 0xFF, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};

    std::array<std::uint8_t, kDescriptorSize> descriptor{};

    bool operator==(const HidProfileConfigBlock&) const = default;
};

// Refuses a block whose header or descriptor length differ from the fixed ones.
Result<HidProfileConfigBlock> parseHidProfileConfigBlock(ByteView bytes);
std::array<std::uint8_t, HidProfileConfigBlock::kSize> serialize(const HidProfileConfigBlock& block);

}  // namespace core
