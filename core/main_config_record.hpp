#pragma once

#include "core/bytes.hpp"
#include "core/device.hpp"
#include "core/result.hpp"

#include <array>
#include <cstdint>

// The file Velmar.Cfg: a 20-byte general settings block followed by a 17-byte hotkey block.
namespace core {

struct GeneralSettingsBlock {
    static constexpr std::size_t kSize = 20;
    static constexpr std::size_t kReservedOffset = 0;
    static constexpr std::size_t kRadioOffset = 1;
    static constexpr std::size_t kModeOffset = 7;
    static constexpr std::size_t kOperationOffset = 8;
    static constexpr std::size_t kAutostartOffset = 9;
    static constexpr std::size_t kPortOffset = 10;
    static constexpr std::size_t kReserved12Offset = 12;
    static constexpr std::size_t kZeroOffset = 13;  // 7 zero bytes up to the end
    static_assert(kZeroOffset + 7 == kSize);

    std::uint8_t reserved = 0;     // kept as read
    RadioAddress radio{};          // the local Bluetooth radio, zero when there is none
    std::uint8_t mode = 0;         // OperatingMode as stored; other values are possible on disk
    std::uint8_t operation = 1;    // non-zero: sharing on
    std::uint8_t autostart = 0;    // 0 enabled, 1 disabled, 2 ask at exit
    std::uint16_t port = 0;        // TCP port of the peer link
    std::uint8_t reserved12 = 0;

    bool operator==(const GeneralSettingsBlock&) const = default;
};

struct HotkeySettingsBlock {
    static constexpr std::size_t kSize = 17;
    static constexpr std::size_t kMouseHotkeyOffset = 0;
    static constexpr std::size_t kFirstModifierOffset = 1;
    static constexpr std::size_t kSecondModifierOffset = 2;
    static constexpr std::size_t kAutoLockOffset = 3;
    static constexpr std::size_t kReservedOffset = 4;  // two bytes kept as read
    static constexpr std::size_t kCaIssuedOffset = 6;
    static constexpr std::size_t kOwnCertificateOffset = 7;
    static constexpr std::size_t kHidEmulationOffset = 8;
    static constexpr std::size_t kPaceReportsOffset = 9;
    static constexpr std::size_t kZeroOffset = 10;  // 7 zero bytes up to the end
    static_assert(kZeroOffset + 7 == kSize);

    // Keyboard-hotkey modifier codes.
    static constexpr std::uint8_t kCtrl = 0, kAlt = 1, kWindows = 2, kShift = 3;

    std::uint8_t mouse_hotkey = 1;
    std::uint8_t first_modifier = kCtrl;
    std::uint8_t second_modifier = kShift;
    std::uint8_t auto_lock = 0;  // bit 0 after the keyboard hotkey, bit 1 after the mouse hotkey
    std::array<std::uint8_t, 2> reserved{};
    std::uint8_t ca_issued = 0;
    std::uint8_t own_certificate_issued = 0;
    std::uint8_t hid_emulation_registered = 0;
    std::uint8_t pace_reports = 0;

    bool operator==(const HotkeySettingsBlock&) const = default;
};

struct MainConfigRecord {
    static constexpr std::size_t kSize = 37;
    static constexpr std::size_t kGeneralOffset = 0;
    static constexpr std::size_t kHotkeyOffset = 20;
    static_assert(kHotkeyOffset == GeneralSettingsBlock::kSize);
    static_assert(kHotkeyOffset + HotkeySettingsBlock::kSize == kSize);
    // The byte that the removal of the HID emulation record clears.
    static constexpr std::size_t kHidEmulationFileOffset = kHotkeyOffset + HotkeySettingsBlock::kHidEmulationOffset;
    static_assert(kHidEmulationFileOffset == 28);

    GeneralSettingsBlock general;
    HotkeySettingsBlock hotkeys;

    bool operator==(const MainConfigRecord&) const = default;
};

Result<GeneralSettingsBlock> parseGeneralSettingsBlock(ByteView bytes);
std::array<std::uint8_t, GeneralSettingsBlock::kSize> serialize(const GeneralSettingsBlock& block);
Result<HotkeySettingsBlock> parseHotkeySettingsBlock(ByteView bytes);
std::array<std::uint8_t, HotkeySettingsBlock::kSize> serialize(const HotkeySettingsBlock& block);
Result<MainConfigRecord> parseMainConfigRecord(ByteView bytes);
std::array<std::uint8_t, MainConfigRecord::kSize> serialize(const MainConfigRecord& record);

}  // namespace core
