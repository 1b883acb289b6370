#include "center/receiver/client_device_frame.hpp"

#include "center/receiver/big_endian.hpp"

namespace Velmar::Http::Receiver {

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
