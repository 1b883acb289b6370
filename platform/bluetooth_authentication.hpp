#pragma once

#include "core/bytes.hpp"
#include "core/device.hpp"
#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

// Pairing requests of remote devices and the answers to them, as the Windows Bluetooth stack
// hands them to an authentication callback (BLUETOOTH_AUTHENTICATION_CALLBACK_PARAMS) and takes
// them back (BLUETOOTH_AUTHENTICATE_RESPONSE).
namespace platform {

// BLUETOOTH_AUTHENTICATION_METHOD.
enum class BluetoothAuthMethod : std::uint32_t {
    legacy = 1,
    outOfBand = 2,
    numericComparison = 3,
    passkeyNotification = 4,
    passkey = 5,
};

// What the stack tells the callback of one request.
struct BluetoothAuthRequest {
    core::RadioAddress address{};
    std::string name;  // UTF-8
    std::uint32_t method = 0;
    // The number to compare (numeric comparison) or to show (passkey notification).
    std::uint32_t number = 0;

    bool operator==(const BluetoothAuthRequest&) const = default;
};

// BLUETOOTH_AUTHENTICATE_RESPONSE: the remote address in bytes 0-7, the method at 8, the method's
// data at 12-43 (a PIN in 12-27 with its length at 28; a passkey or compared number at 12-15) and
// the negative-response flag at 44; 48 bytes with the structure's padding.
struct BluetoothAuthResponse {
    static constexpr std::size_t kAddressOffset = 0;
    static constexpr std::size_t kMethodOffset = 8;
    static constexpr std::size_t kDataOffset = 12;
    static constexpr std::size_t kDataSize = 32;
    static constexpr std::size_t kPinSize = 16;
    static constexpr std::size_t kPinLengthOffset = kDataOffset + kPinSize;
    static constexpr std::size_t kNegativeOffset = kDataOffset + kDataSize;
    static constexpr std::size_t kSize = 48;
    static_assert(kNegativeOffset + 1 + 3 == kSize);

    core::RadioAddress address{};
    std::uint32_t method = 0;
    std::array<std::uint8_t, kDataSize> data{};
    std::uint8_t negative = 1;

    // The 32-bit number of the numeric comparison and passkey methods.
    std::uint32_t number() const { return core::loadLe32(data.data()); }
    void setNumber(std::uint32_t value) { core::storeLe32(data.data(), value); }
    // The legacy method's PIN: up to 16 bytes and their count.
    void setPin(std::span<const std::uint8_t> pin);

    bool operator==(const BluetoothAuthResponse&) const = default;
};

// message_size for anything but 48 bytes.
core::Result<BluetoothAuthResponse> readBluetoothAuthResponse(core::ByteView bytes);
void writeBluetoothAuthResponse(const BluetoothAuthResponse& response,
                                std::span<std::uint8_t, BluetoothAuthResponse::kSize> out);

// A request as it crosses from the device's side to the stack: the address (6 bytes), the method
// and the number (4 bytes each), the name's length (2 bytes) and its UTF-8 bytes.
inline constexpr std::size_t kBluetoothAuthRequestHeaderSize = 16;
inline constexpr std::size_t kBluetoothAuthRequestMaxName = 248 * 3;
core::Bytes writeBluetoothAuthRequest(const BluetoothAuthRequest& request);
// message_size for a short record or a name longer than the header says or than a device has.
core::Result<BluetoothAuthRequest> readBluetoothAuthRequest(core::ByteView bytes);

// Called on a thread of the stack for each request; true when the request was taken (its answer
// comes later through Bluetooth::sendAuthenticationResponse).
using BluetoothAuthCallback = std::function<bool(const BluetoothAuthRequest&)>;

// A registered authentication callback: once this goes the callback is never called again (its
// destructor waits for a call that runs on the stack's thread).
class BluetoothAuthRegistration {
public:
    virtual ~BluetoothAuthRegistration() = default;
};

}  // namespace platform
