#include "core/filter_driver_buffers.hpp"

namespace core {
namespace {

Result<void> requireSize(ByteView bytes, std::size_t size, const char* what) {
    if (bytes.size() < size) return makeError(std::errc::message_size, std::string("parse ") + what);
    return ok();
}

}  // namespace

std::uint64_t driverAddress(const RadioAddress& address) { return loadLe48(address.data()); }

RadioAddress radioAddressOf(std::uint64_t driver_address) {
    RadioAddress address{};
    storeLe48(address.data(), driver_address);
    return address;
}

Result<KbFilterHotkey> parseKbFilterHotkey(ByteView bytes) {
    if (auto size = requireSize(bytes, KbFilterHotkey::kSize, "KbFilterHotkey"); !size) return size.error();
    return KbFilterHotkey{loadLe16(bytes.data() + KbFilterHotkey::kModifierMaskOffset),
                          loadLe16(bytes.data() + KbFilterHotkey::kHotkeyCodeOffset)};
}

std::array<std::uint8_t, KbFilterHotkey::kSize> serialize(const KbFilterHotkey& hotkey) {
    std::array<std::uint8_t, KbFilterHotkey::kSize> out{};
    storeLe16(out.data() + KbFilterHotkey::kModifierMaskOffset, hotkey.modifier_mask);
    storeLe16(out.data() + KbFilterHotkey::kHotkeyCodeOffset, hotkey.hotkey_code);
    return out;
}

Result<UsbFilterClassSetting> parseUsbFilterClassSetting(ByteView bytes) {
    if (auto size = requireSize(bytes, UsbFilterClassSetting::kSize, "UsbFilterClassSetting"); !size)
        return size.error();
    return UsbFilterClassSetting{loadLe32(bytes.data() + UsbFilterClassSetting::kClassOfDeviceOffset),
                                 loadLe16(bytes.data() + UsbFilterClassSetting::kControlPsmOffset),
                                 loadLe16(bytes.data() + UsbFilterClassSetting::kInterruptPsmOffset)};
}

std::array<std::uint8_t, UsbFilterClassSetting::kSize> serialize(const UsbFilterClassSetting& setting) {
    std::array<std::uint8_t, UsbFilterClassSetting::kSize> out{};
    storeLe32(out.data() + UsbFilterClassSetting::kClassOfDeviceOffset, setting.class_of_device);
    storeLe16(out.data() + UsbFilterClassSetting::kControlPsmOffset, setting.control_psm);
    storeLe16(out.data() + UsbFilterClassSetting::kInterruptPsmOffset, setting.interrupt_psm);
    return out;
}

Result<UsbFilterDeviceTable> parseUsbFilterDeviceTable(ByteView bytes) {
    if (auto size = requireSize(bytes, UsbFilterDeviceTable::kSize, "UsbFilterDeviceTable"); !size)
        return size.error();
    UsbFilterDeviceTable table;
    for (std::size_t i = 0; i < UsbFilterDeviceTable::kEntries; ++i) table.addresses[i] = loadLe64(bytes.data() + 8 * i);
    return table;
}

std::array<std::uint8_t, UsbFilterDeviceTable::kSize> serialize(const UsbFilterDeviceTable& table) {
    std::array<std::uint8_t, UsbFilterDeviceTable::kSize> out{};
    for (std::size_t i = 0; i < UsbFilterDeviceTable::kEntries; ++i) storeLe64(out.data() + 8 * i, table.addresses[i]);
    return out;
}

Result<UsbFilterChannelBinding> parseUsbFilterChannelBinding(ByteView bytes) {
    if (auto size = requireSize(bytes, UsbFilterChannelBinding::kSize, "UsbFilterChannelBinding"); !size)
        return size.error();
    return UsbFilterChannelBinding{loadLe32(bytes.data() + UsbFilterChannelBinding::kChannelOffset),
                                   loadLe64(bytes.data() + UsbFilterChannelBinding::kAddressOffset)};
}

std::array<std::uint8_t, UsbFilterChannelBinding::kSize> serialize(const UsbFilterChannelBinding& binding) {
    std::array<std::uint8_t, UsbFilterChannelBinding::kSize> out{};
    storeLe32(out.data() + UsbFilterChannelBinding::kChannelOffset, binding.channel);
    storeLe64(out.data() + UsbFilterChannelBinding::kAddressOffset, binding.address);
    return out;
}

Result<HidProfileChannelPair> parseHidProfileChannelPair(ByteView bytes) {
    if (auto size = requireSize(bytes, HidProfileChannelPair::kSize, "HidProfileChannelPair"); !size)
        return size.error();
    return HidProfileChannelPair{loadLe64(bytes.data() + HidProfileChannelPair::kControlOffset),
                                 loadLe64(bytes.data() + HidProfileChannelPair::kInterruptOffset)};
}

std::array<std::uint8_t, HidProfileChannelPair::kSize> serialize(const HidProfileChannelPair& pair) {
    std::array<std::uint8_t, HidProfileChannelPair::kSize> out{};
    storeLe64(out.data() + HidProfileChannelPair::kControlOffset, pair.control);
    storeLe64(out.data() + HidProfileChannelPair::kInterruptOffset, pair.interrupt);
    return out;
}

}  // namespace core
