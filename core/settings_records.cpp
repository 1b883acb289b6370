#include "core/settings_records.hpp"

#include <string>

namespace core {

Result<GeneralSettingsRecord> parseGeneralSettingsRecord(ByteView b) {
    using R = GeneralSettingsRecord;
    if (b.size() < R::kSize) return shortInputError("general settings record");
    // Stored, any other mode would end the engine program at every start.
    const std::uint8_t mode = b[R::kModeOffset];
    if (mode != static_cast<std::uint8_t>(OperatingMode::MODE_CLIENT) &&
        mode != static_cast<std::uint8_t>(OperatingMode::MODE_SERVER))
        return makeError(std::errc::invalid_argument, "general settings record of unknown mode " + std::to_string(mode));
    // Port 0 would leave the peer link without a listener at every later start.
    const std::uint16_t port = loadLe16(b.data() + R::kPortOffset);
    if (port == 0) return makeError(std::errc::invalid_argument, "general settings record with TCP port 0");
    const std::uint8_t autostart = b[R::kAutostartOffset];
    if (autostart > R::kLastAutostartMode)
        return makeError(std::errc::invalid_argument, "general settings record of unknown autostart mode " +
                                                          std::to_string(autostart));
    return R{mode, b[R::kOperationOffset], port, autostart, b[R::kReservedOffset]};
}

std::array<std::uint8_t, GeneralSettingsRecord::kSize> serialize(const GeneralSettingsRecord& r) {
    using R = GeneralSettingsRecord;
    std::array<std::uint8_t, R::kSize> out{};
    out[R::kModeOffset] = r.mode;
    out[R::kOperationOffset] = r.operation;
    storeLe16(out.data() + R::kPortOffset, r.port);
    out[R::kAutostartOffset] = r.autostart;
    out[R::kReservedOffset] = r.reserved;
    return out;
}

Result<HotkeySettingsRecord> parseHotkeySettingsRecord(ByteView b) {
    using R = HotkeySettingsRecord;
    if (b.size() < R::kSize) return shortInputError("hotkey settings record");
    return R{b[R::kMouseHotkeyOffset], b[R::kFirstModifierOffset], b[R::kSecondModifierOffset], b[R::kAutoLockOffset],
             b[R::kPaceReportsOffset]};
}

std::array<std::uint8_t, HotkeySettingsRecord::kSize> serialize(const HotkeySettingsRecord& r) {
    using R = HotkeySettingsRecord;
    std::array<std::uint8_t, R::kSize> out{};
    out[R::kMouseHotkeyOffset] = r.mouse_hotkey;
    out[R::kFirstModifierOffset] = r.first_modifier;
    out[R::kSecondModifierOffset] = r.second_modifier;
    out[R::kAutoLockOffset] = r.auto_lock;
    out[R::kPaceReportsOffset] = r.pace_reports;
    return out;
}

Result<DeviceSettingsRecord> parseDeviceSettingsRecord(ByteView b) {
    using R = DeviceSettingsRecord;
    if (b.size() < R::kSize) return shortInputError("device settings record");
    R r;
    r.keep = b[R::kKeepOffset];
    r.width = loadLe16(b.data() + R::kWidthOffset);
    r.height = loadLe16(b.data() + R::kHeightOffset);
    r.portrait = b[R::kPortraitOffset];
    r.user_option = b[R::kUserOptionOffset];
    r.return_at_edge = b[R::kReturnAtEdgeOffset];
    r.mouse_mode = b[R::kMouseModeOffset];
    r.pointer_speed = b[R::kPointerSpeedOffset];
    r.clipboard_allowed = b[R::kClipboardAllowedOffset];
    r.prefer_network = b[R::kPreferNetworkOffset];
    r.win_ctrl_swap = b[R::kWinCtrlSwapOffset];
    r.sharing_policy = b[R::kSharingPolicyOffset];
    return r;
}

std::array<std::uint8_t, DeviceSettingsRecord::kSize> serialize(const DeviceSettingsRecord& r) {
    using R = DeviceSettingsRecord;
    std::array<std::uint8_t, R::kSize> out{};
    out[R::kKeepOffset] = r.keep;
    storeLe16(out.data() + R::kWidthOffset, r.width);
    storeLe16(out.data() + R::kHeightOffset, r.height);
    out[R::kPortraitOffset] = r.portrait;
    out[R::kUserOptionOffset] = r.user_option;
    out[R::kReturnAtEdgeOffset] = r.return_at_edge;
    out[R::kMouseModeOffset] = r.mouse_mode;
    out[R::kPointerSpeedOffset] = r.pointer_speed;
    out[R::kClipboardAllowedOffset] = r.clipboard_allowed;
    out[R::kPreferNetworkOffset] = r.prefer_network;
    out[R::kWinCtrlSwapOffset] = r.win_ctrl_swap;
    out[R::kSharingPolicyOffset] = r.sharing_policy;
    return out;
}

GeneralSettingsBlock applyGeneralSettings(const GeneralSettingsBlock& current, const GeneralSettingsRecord& record) {
    GeneralSettingsBlock block;
    block.reserved = current.reserved;
    block.radio = current.radio;
    block.mode = record.mode;
    block.operation = record.operation != 0 ? 1 : 0;  // a flag, whatever non-zero value was sent
    block.autostart = record.autostart;
    block.port = record.port;
    block.reserved12 = record.reserved;
    return block;
}

HotkeySettingsBlock applyHotkeySettings(const HotkeySettingsBlock& current, const HotkeySettingsRecord& record) {
    HotkeySettingsBlock block = current;
    block.mouse_hotkey = record.mouse_hotkey;
    block.first_modifier = record.first_modifier;
    block.second_modifier = record.second_modifier;
    block.auto_lock = record.auto_lock;
    block.pace_reports = record.pace_reports;
    return block;
}

DeviceSlotRecord applyDeviceSettings(const DeviceSlotRecord& current, const DeviceSettingsRecord& record) {
    DeviceSlotRecord slot = current;
    if (record.width != 0 && record.height != 0) {
        slot.width = record.width;
        slot.height = record.height;
        slot.portrait = record.portrait;
    }
    slot.user_option = record.user_option;
    slot.return_at_edge = record.return_at_edge;
    slot.mouse_mode = record.mouse_mode;
    slot.pointer_speed = record.pointer_speed;
    slot.clipboard_allowed = record.clipboard_allowed;
    slot.prefer_network = record.prefer_network;
    slot.win_ctrl_swap = record.win_ctrl_swap;
    slot.sharing_policy = record.sharing_policy;
    return slot;
}

}  // namespace core
