#include "universe/engine/hid/hid_key_tables.hpp"

#include <algorithm>

namespace Velmar::Kvm {

namespace {
constexpr std::int16_t E0(int code) { return static_cast<std::int16_t>(kKeyE0 | code); }
constexpr std::int16_t kNone = -1;
// clang-format off
constexpr std::int16_t kHidUsageScanTable[] = {
    // 0x00-0x03
    kNone, kNone, kNone, kNone,
    // 0x04-0x1D: A to Z
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
    // 0x1E-0x27: 1 to 0
    0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
    // 0x28-0x38: Enter, Escape, Backspace, Tab, Space, - = [ ] \ (and its non-US twin) ; ' ` , . /
    0x1C, 0x01, 0x0E, 0x0F, 0x39, 0x0C, 0x0D, 0x1A, 0x1B, 0x2B, 0x2B, 0x27, 0x28, 0x29, 0x33, 0x34, 0x35,
    // 0x39-0x45: Caps Lock, F1 to F12
    0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x57, 0x58,
    // 0x46-0x52: Print Screen, Scroll Lock, Pause (the sequence is handled apart), Insert, Home,
    // Page Up, Delete, End, Page Down, Right, Left, Down, Up
    E0(0x37), 0x46, E0(0x46), E0(0x52), E0(0x47), E0(0x49), E0(0x53), E0(0x4F), E0(0x51), E0(0x4D), E0(0x4B),
    E0(0x50), E0(0x48),
    // 0x53-0x63: Num Lock and the keypad
    0x45, E0(0x35), 0x37, 0x4A, 0x4E, E0(0x1C), 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49, 0x52, 0x53,
    // 0x64-0x67
    0x56, E0(0x5D), E0(0x5E), 0x59,
    // 0x68-0x73: F13 to F24
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x76,
    // 0x74-0x84
    kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
    kNone, kNone,
    // 0x85
    0x7E,
    // 0x86
    kNone,
    // 0x87-0x8C: International 1 to 6
    0x73, 0x70, 0x7D, 0x79, 0x7B, 0x5C,
    // 0x8D-0x8F
    kNone, kNone, kNone,
    // 0x90-0x94: LANG1 to LANG5
    0x72, 0x71, 0x78, 0x77, 0x76,
};

constexpr std::uint16_t kConsumerScanTable[] = {
    0, kKeyE0 | 0x19, kKeyE0 | 0x10, kKeyE0 | 0x24, kKeyE0 | 0x22, kKeyE0 | 0x20, kKeyE0 | 0x30, kKeyE0 | 0x2E,
    kKeyE0 | 0x6D, kKeyE0 | 0x6C, kKeyE0 | 0x21, kKeyE0 | 0x6B, kKeyE0 | 0x65, kKeyE0 | 0x32, kKeyE0 | 0x6A,
    kKeyE0 | 0x69, kKeyE0 | 0x68, kKeyE0 | 0x67, kKeyE0 | 0x66,
};

constexpr std::uint16_t kMultimediaKeyCodeTable[] = {
    kMediaKeyPower, 163, 165, 166, 164, 113, 115, 114, 171, 155, 140, 157, 217, 150, 158, 159, 128, 173, 156,
};
// clang-format on
}  // namespace

// to_array keeps the counts: an entry too few or too many does not compile.
const std::array<std::int16_t, kHidUsageScanTableSize> HidUsageScanTable = std::to_array(kHidUsageScanTable);
const std::array<std::uint16_t, kConsumerKeyCount> ConsumerScanTable = std::to_array(kConsumerScanTable);
const std::array<std::uint16_t, kConsumerKeyCount> MultimediaKeyCodeTable = std::to_array(kMultimediaKeyCodeTable);

std::optional<std::uint8_t> hidUsageOfKeyCode(std::uint16_t key_code) {
    const auto found = std::find(HidUsageScanTable.begin(), HidUsageScanTable.end(), static_cast<std::int16_t>(key_code));
    if (found == HidUsageScanTable.end()) return std::nullopt;
    return static_cast<std::uint8_t>(found - HidUsageScanTable.begin());
}

std::optional<int> consumerBitOfKeyCode(std::uint16_t key_code) {
    // Bit 0 (power) has no captured key.
    const auto found = std::find(ConsumerScanTable.begin() + 1, ConsumerScanTable.end(), key_code);
    if (found == ConsumerScanTable.end()) return std::nullopt;
    return static_cast<int>(found - ConsumerScanTable.begin());
}

std::optional<int> consumerBitOfMediaKey(std::uint16_t media_code) {
    const auto found = std::find(MultimediaKeyCodeTable.begin() + 1, MultimediaKeyCodeTable.end(), media_code);
    if (found == MultimediaKeyCodeTable.end()) return std::nullopt;
    return static_cast<int>(found - MultimediaKeyCodeTable.begin());
}

std::optional<std::uint8_t> modifierBitOfKeyCode(std::uint16_t key_code) {
    switch (key_code) {
        case 0x1D: return 0x01;            // Left Ctrl
        case 0x2A: return 0x02;            // Left Shift
        case 0x38: return 0x04;            // Left Alt
        case kKeyE0 | 0x5B: return 0x08;   // Left Windows
        case kKeyE0 | 0x1D: return 0x10;   // Right Ctrl
        case 0x36: return 0x20;            // Right Shift
        case kKeyE0 | 0x38: return 0x40;   // Right Alt
        case kKeyE0 | 0x5C: return 0x80;   // Right Windows
        default: return std::nullopt;
    }
}

}  // namespace Velmar::Kvm
