#include "platform/bluetooth_authentication.hpp"

#include <algorithm>

namespace platform {

void BluetoothAuthResponse::setPin(std::span<const std::uint8_t> pin) {
    data.fill(0);
    const std::size_t length = std::min(pin.size(), kPinSize);
    std::copy_n(pin.begin(), length, data.begin());
    data[kPinSize] = static_cast<std::uint8_t>(length);
}

core::Result<BluetoothAuthResponse> readBluetoothAuthResponse(core::ByteView bytes) {
    if (bytes.size() != BluetoothAuthResponse::kSize)
        return core::makeError(std::errc::message_size, "Bluetooth authentication response");
    BluetoothAuthResponse response;
    std::copy_n(bytes.begin() + BluetoothAuthResponse::kAddressOffset, response.address.size(), response.address.begin());
    response.method = core::loadLe32(bytes.data() + BluetoothAuthResponse::kMethodOffset);
    std::copy_n(bytes.begin() + BluetoothAuthResponse::kDataOffset, BluetoothAuthResponse::kDataSize, response.data.begin());
    response.negative = bytes[BluetoothAuthResponse::kNegativeOffset];
    return response;
}

void writeBluetoothAuthResponse(const BluetoothAuthResponse& response,
                                std::span<std::uint8_t, BluetoothAuthResponse::kSize> out) {
    std::fill(out.begin(), out.end(), 0);
    std::copy(response.address.begin(), response.address.end(), out.begin() + BluetoothAuthResponse::kAddressOffset);
    core::storeLe32(out.data() + BluetoothAuthResponse::kMethodOffset, response.method);
    std::copy(response.data.begin(), response.data.end(), out.begin() + BluetoothAuthResponse::kDataOffset);
    out[BluetoothAuthResponse::kNegativeOffset] = response.negative;
}

core::Bytes writeBluetoothAuthRequest(const BluetoothAuthRequest& request) {
    const std::size_t name_length = std::min(request.name.size(), kBluetoothAuthRequestMaxName);
    core::Bytes bytes(kBluetoothAuthRequestHeaderSize + name_length, 0);
    std::copy(request.address.begin(), request.address.end(), bytes.begin());
    core::storeLe32(bytes.data() + 6, request.method);
    core::storeLe32(bytes.data() + 10, request.number);
    core::storeLe16(bytes.data() + 14, static_cast<std::uint16_t>(name_length));
    std::copy_n(request.name.begin(), name_length, bytes.begin() + kBluetoothAuthRequestHeaderSize);
    return bytes;
}

core::Result<BluetoothAuthRequest> readBluetoothAuthRequest(core::ByteView bytes) {
    if (bytes.size() < kBluetoothAuthRequestHeaderSize)
        return core::makeError(std::errc::message_size, "Bluetooth authentication request");
    const std::size_t name_length = core::loadLe16(bytes.data() + 14);
    if (name_length > kBluetoothAuthRequestMaxName || bytes.size() != kBluetoothAuthRequestHeaderSize + name_length)
        return core::makeError(std::errc::message_size, "Bluetooth authentication request's name");
    BluetoothAuthRequest request;
    std::copy_n(bytes.begin(), request.address.size(), request.address.begin());
    request.method = core::loadLe32(bytes.data() + 6);
    request.number = core::loadLe32(bytes.data() + 10);
    request.name.assign(bytes.begin() + kBluetoothAuthRequestHeaderSize, bytes.end());
    return request;
}

}  // namespace platform
