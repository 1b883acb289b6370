#include "core/main_config_record.hpp"

#include <algorithm>

namespace core {

Result<GeneralSettingsBlock> parseGeneralSettingsBlock(ByteView b) {
    using B = GeneralSettingsBlock;
    if (b.size() < B::kSize) return shortInputError("general settings block");
    B block;
    block.reserved = b[B::kReservedOffset];
    std::copy_n(b.begin() + B::kRadioOffset, block.radio.size(), block.radio.begin());
    block.mode = b[B::kModeOffset];
    block.operation = b[B::kOperationOffset];
    block.autostart = b[B::kAutostartOffset];
    block.port = loadLe16(b.data() + B::kPortOffset);
    block.reserved12 = b[B::kReserved12Offset];
    return block;
}

std::array<std::uint8_t, GeneralSettingsBlock::kSize> serialize(const GeneralSettingsBlock& block) {
    using B = GeneralSettingsBlock;
    std::array<std::uint8_t, B::kSize> out{};
    out[B::kReservedOffset] = block.reserved;
    std::copy(block.radio.begin(), block.radio.end(), out.begin() + B::kRadioOffset);
    out[B::kModeOffset] = block.mode;
    out[B::kOperationOffset] = block.operation;
    out[B::kAutostartOffset] = block.autostart;
    storeLe16(out.data() + B::kPortOffset, block.port);
    out[B::kReserved12Offset] = block.reserved12;
    return out;
}

Result<HotkeySettingsBlock> parseHotkeySettingsBlock(ByteView b) {
    using B = HotkeySettingsBlock;
    if (b.size() < B::kSize) return shortInputError("hotkey settings block");
    B block;
    block.mouse_hotkey = b[B::kMouseHotkeyOffset];
    block.first_modifier = b[B::kFirstModifierOffset];
    block.second_modifier = b[B::kSecondModifierOffset];
    block.auto_lock = b[B::kAutoLockOffset];
    block.reserved = {b[B::kReservedOffset], b[B::kReservedOffset + 1]};
    block.ca_issued = b[B::kCaIssuedOffset];
    block.own_certificate_issued = b[B::kOwnCertificateOffset];
    block.hid_emulation_registered = b[B::kHidEmulationOffset];
    block.pace_reports = b[B::kPaceReportsOffset];
    return block;
}

std::array<std::uint8_t, HotkeySettingsBlock::kSize> serialize(const HotkeySettingsBlock& block) {
    using B = HotkeySettingsBlock;
    std::array<std::uint8_t, B::kSize> out{};
    out[B::kMouseHotkeyOffset] = block.mouse_hotkey;
    out[B::kFirstModifierOffset] = block.first_modifier;
    out[B::kSecondModifierOffset] = block.second_modifier;
    out[B::kAutoLockOffset] = block.auto_lock;
    out[B::kReservedOffset] = block.reserved[0];
    out[B::kReservedOffset + 1] = block.reserved[1];
    out[B::kCaIssuedOffset] = block.ca_issued;
    out[B::kOwnCertificateOffset] = block.own_certificate_issued;
    out[B::kHidEmulationOffset] = block.hid_emulation_registered;
    out[B::kPaceReportsOffset] = block.pace_reports;
    return out;
}

Result<MainConfigRecord> parseMainConfigRecord(ByteView b) {
    if (b.size() < MainConfigRecord::kSize) return shortInputError("main configuration record");
    auto general = parseGeneralSettingsBlock(b.subspan(MainConfigRecord::kGeneralOffset));
    auto hotkeys = parseHotkeySettingsBlock(b.subspan(MainConfigRecord::kHotkeyOffset));
    return MainConfigRecord{*general, *hotkeys};
}

std::array<std::uint8_t, MainConfigRecord::kSize> serialize(const MainConfigRecord& record) {
    std::array<std::uint8_t, MainConfigRecord::kSize> out{};
    const auto general = serialize(record.general);
    const auto hotkeys = serialize(record.hotkeys);
    std::copy(general.begin(), general.end(), out.begin() + MainConfigRecord::kGeneralOffset);
    std::copy(hotkeys.begin(), hotkeys.end(), out.begin() + MainConfigRecord::kHotkeyOffset);
    return out;
}

}  // namespace core
