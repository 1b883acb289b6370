#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Velmar::Http::Receiver {

// The header of one frame of a client device's screen stream, inside its TLS stream: a big-endian
// u64 timestamp whose bit 63 marks codec configuration, then a big-endian u32 payload length (0:
// no payload). The payload follows; frames follow each other without separators.
struct ClientDeviceFrameHeader {
    static constexpr std::size_t kSize = 12;
    static constexpr std::size_t kTimestampOffset = 0;
    static constexpr std::size_t kLengthOffset = 8;
    static_assert(kLengthOffset + 4 == kSize);

    std::uint64_t timestamp = 0;
    std::uint32_t length = 0;

    bool codecConfiguration() const { return (timestamp >> 63) != 0; }
    bool operator==(const ClientDeviceFrameHeader&) const = default;
};

ClientDeviceFrameHeader readClientDeviceFrameHeader(std::span<const std::uint8_t, ClientDeviceFrameHeader::kSize> bytes);
void writeClientDeviceFrameHeader(const ClientDeviceFrameHeader& header,
                                  std::span<std::uint8_t, ClientDeviceFrameHeader::kSize> out);

// Frame buffers start at this size and only grow, by doubling, so a steady stream reads without
// allocating.
inline constexpr std::size_t kInitialFrameBufferSize = 65536;
// The size a frame buffer of `current` bytes grows to for a body of `length` bytes.
std::size_t grownFrameBufferSize(std::size_t current, std::uint32_t length);

}  // namespace Velmar::Http::Receiver
