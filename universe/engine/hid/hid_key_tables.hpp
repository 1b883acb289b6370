#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace Velmar::Kvm {

// Key code of a captured key: MakeCode | 0x200 with the E0 prefix | 0x400 with the E1 prefix.
inline constexpr std::uint16_t kKeyE0 = 0x200;
inline constexpr std::uint16_t kKeyE1 = 0x400;

// HID keyboard usage 0x00-0x94 -> key code, -1 where the usage has none. A key code that two
// usages share goes out as the first of them.
inline constexpr std::size_t kHidUsageScanTableSize = 149;
extern const std::array<std::int16_t, kHidUsageScanTableSize> HidUsageScanTable;

// Bit n of the consumer-key mask: the captured key (0 for power, which has none) and the media
// key code of the multimedia-key window (the key codes of the Linux input event interface).
inline constexpr std::size_t kConsumerKeyCount = 19;
extern const std::array<std::uint16_t, kConsumerKeyCount> ConsumerScanTable;
extern const std::array<std::uint16_t, kConsumerKeyCount> MultimediaKeyCodeTable;

inline constexpr std::uint16_t kMediaKeyPower = 116;

// The first usage of a key code; nothing when none has it.
std::optional<std::uint8_t> hidUsageOfKeyCode(std::uint16_t key_code);
// The consumer bit of a captured key code; nothing when it is not a consumer key.
std::optional<int> consumerBitOfKeyCode(std::uint16_t key_code);
// The consumer bit (1-18) of a media key code; nothing for power and unknown codes.
std::optional<int> consumerBitOfMediaKey(std::uint16_t media_code);

// Modifier keys and their bit in the keyboard report's modifier byte.
std::optional<std::uint8_t> modifierBitOfKeyCode(std::uint16_t key_code);

}  // namespace Velmar::Kvm
