#include "center/receiver/client_device_frame.hpp"

namespace Velmar::Http::Receiver {
namespace {

std::uint64_t loadBe(const std::uint8_t* p, int width) {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value = value << 8 | p[i];
    return value;
}

void storeBe(std::uint8_t* p, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i, value >>= 8) p[i] = static_cast<std::uint8_t>(value);
}

}  // namespace

ClientDeviceFrameHeader readClientDeviceFrameHeader(std::span<const std::uint8_t, ClientDeviceFrameHeader::kSize> bytes) {
    return {loadBe(bytes.data() + ClientDeviceFrameHeader::kTimestampOffset, 8),
            static_cast<std::uint32_t>(loadBe(bytes.data() + ClientDeviceFrameHeader::kLengthOffset, 4))};
}

void writeClientDeviceFrameHeader(const ClientDeviceFrameHeader& header,
                                  std::span<std::uint8_t, ClientDeviceFrameHeader::kSize> out) {
    storeBe(out.data() + ClientDeviceFrameHeader::kTimestampOffset, header.timestamp, 8);
    storeBe(out.data() + ClientDeviceFrameHeader::kLengthOffset, header.length, 4);
}

std::size_t grownFrameBufferSize(std::size_t current, std::uint32_t length) {
    std::size_t size = current == 0 ? kInitialFrameBufferSize : current;
    while (size < length) size *= 2;
    return size;
}

}  // namespace Velmar::Http::Receiver
