#pragma once

#include <array>
#include <cstdint>
#include <string>

// Identities shared by both programs and by peers.
namespace core {

// The number 0 to 5 of a known client device.
using DeviceSlot = std::uint8_t;
inline constexpr int kDeviceSlotCount = 6;
inline constexpr bool validSlot(int slot) { return slot >= 0 && slot < kDeviceSlotCount; }

// A client device's place beside the server's screen.
enum class DevicePosition : std::uint8_t { left = 0, right = 1, top = 2, bottom = 3, unassigned = 255 };
inline constexpr int kPositionCount = 4;

// The mode byte of Velmar.Cfg, the general settings record and the status block.
enum class OperatingMode : std::uint8_t { MODE_CLIENT = 0, MODE_SERVER = 1 };
// The same values as the byte itself, for comparing with what was read from a record.
inline constexpr std::uint8_t kModeClient = static_cast<std::uint8_t>(OperatingMode::MODE_CLIENT);
inline constexpr std::uint8_t kModeServer = static_cast<std::uint8_t>(OperatingMode::MODE_SERVER);

// A Bluetooth address, least significant byte first, as it is kept everywhere but in names.
using RadioAddress = std::array<std::uint8_t, 6>;

inline bool isZero(const RadioAddress& address) {
    for (const auto byte : address)
        if (byte != 0) return false;
    return true;
}

// Twelve hex digits, most significant byte first, upper case for file names ("%02X"), lower case
// for certificate names ("%02x").
std::string addressHex(const RadioAddress& address, bool upper_case);

// "aa:bb:cc:dd:ee:ff", most significant byte first: how a device without a name is shown.
std::string addressText(const RadioAddress& address);

}  // namespace core
