#pragma once

#include "core/bytes.hpp"
#include "core/main_config_record.hpp"
#include "core/peer_config_file.hpp"
#include "core/result.hpp"

#include <array>
#include <cstdint>

// The settings the desktop program sends over the service pipe, and how each lands in the
// configuration files.
namespace core {

struct GeneralSettingsRecord {
    static constexpr std::size_t kSize = 6;
    static constexpr std::size_t kModeOffset = 0;
    static constexpr std::size_t kOperationOffset = 1;
    static constexpr std::size_t kPortOffset = 2;
    static constexpr std::size_t kAutostartOffset = 4;
    static constexpr std::size_t kReservedOffset = 5;
    static_assert(kReservedOffset + 1 == kSize);
    // Autostart modes: 0 enabled, 1 disabled, 2 ask at exit.
    static constexpr std::uint8_t kLastAutostartMode = 2;

    std::uint8_t mode = 0;
    std::uint8_t operation = 0;
    std::uint16_t port = 0;
    std::uint8_t autostart = 0;
    std::uint8_t reserved = 0;

    bool operator==(const GeneralSettingsRecord&) const = default;
};

struct HotkeySettingsRecord {
    static constexpr std::size_t kSize = 7;
    static constexpr std::size_t kMouseHotkeyOffset = 0;
    static constexpr std::size_t kFirstModifierOffset = 1;
    static constexpr std::size_t kSecondModifierOffset = 2;
    static constexpr std::size_t kAutoLockOffset = 3;
    static constexpr std::size_t kPaceReportsOffset = 4;
    static constexpr std::size_t kReservedOffset = 5;  // two bytes, ignored
    static_assert(kReservedOffset + 2 == kSize);

    std::uint8_t mouse_hotkey = 0;
    std::uint8_t first_modifier = 0;
    std::uint8_t second_modifier = 0;
    std::uint8_t auto_lock = 0;
    std::uint8_t pace_reports = 0;

    bool operator==(const HotkeySettingsRecord&) const = default;
};

// One device slot's settings; the pipe frame's parameter names the slot.
struct DeviceSettingsRecord {
    static constexpr std::size_t kSize = 16;
    static constexpr std::size_t kKeepOffset = 0;
    static constexpr std::size_t kWidthOffset = 2;
    static constexpr std::size_t kHeightOffset = 4;
    static constexpr std::size_t kPortraitOffset = 6;
    static constexpr std::size_t kUserOptionOffset = 7;
    static constexpr std::size_t kReturnAtEdgeOffset = 8;
    static constexpr std::size_t kMouseModeOffset = 9;
    static constexpr std::size_t kPointerSpeedOffset = 10;
    static constexpr std::size_t kClipboardAllowedOffset = 11;
    static constexpr std::size_t kPreferNetworkOffset = 12;
    static constexpr std::size_t kWinCtrlSwapOffset = 13;
    static constexpr std::size_t kSharingPolicyOffset = 14;
    static_assert(kSharingPolicyOffset + 2 == kSize);

    std::uint8_t keep = 1;  // 0 removes the device
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t portrait = 0;
    std::uint8_t user_option = 0;
    std::uint8_t return_at_edge = 0;
    std::uint8_t mouse_mode = 0;
    std::uint8_t pointer_speed = 0;
    std::uint8_t clipboard_allowed = 0;
    std::uint8_t prefer_network = 0;
    std::uint8_t win_ctrl_swap = 0;
    std::uint8_t sharing_policy = 0;

    bool operator==(const DeviceSettingsRecord&) const = default;
};

Result<GeneralSettingsRecord> parseGeneralSettingsRecord(ByteView bytes);
std::array<std::uint8_t, GeneralSettingsRecord::kSize> serialize(const GeneralSettingsRecord& record);
Result<HotkeySettingsRecord> parseHotkeySettingsRecord(ByteView bytes);
std::array<std::uint8_t, HotkeySettingsRecord::kSize> serialize(const HotkeySettingsRecord& record);
Result<DeviceSettingsRecord> parseDeviceSettingsRecord(ByteView bytes);
std::array<std::uint8_t, DeviceSettingsRecord::kSize> serialize(const DeviceSettingsRecord& record);

// The new general block: the reserved byte and the radio address stay the engine's own.
GeneralSettingsBlock applyGeneralSettings(const GeneralSettingsBlock& current, const GeneralSettingsRecord& record);
// Record bytes 0-3 and 4 land in block bytes 0-3 and 9; the rest of the block is kept.
HotkeySettingsBlock applyHotkeySettings(const HotkeySettingsBlock& current, const HotkeySettingsRecord& record);
// The screen size and portrait flag change only when both dimensions are non-zero.
DeviceSlotRecord applyDeviceSettings(const DeviceSlotRecord& current, const DeviceSettingsRecord& record);

}  // namespace core
