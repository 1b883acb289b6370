#pragma once

#include "core/bytes.hpp"
#include "core/device.hpp"
#include "core/result.hpp"

#include <array>
#include <cstdint>

// The small fixed input and output buffers of the filter and HID profile driver codes. A
// Bluetooth address travels toward the drivers as a u64 whose low six bytes are the address.
namespace core {

std::uint64_t driverAddress(const RadioAddress& address);
RadioAddress radioAddressOf(std::uint64_t driver_address);

// IOCTL_KBFILTER_SET_HOTKEY.
struct KbFilterHotkey {
    static constexpr std::size_t kSize = 4;
    static constexpr std::size_t kModifierMaskOffset = 0;
    static constexpr std::size_t kHotkeyCodeOffset = 2;
    static_assert(kHotkeyCodeOffset + 2 == kSize);

    std::uint16_t modifier_mask = 0;
    std::uint16_t hotkey_code = 0;

    bool operator==(const KbFilterHotkey&) const = default;
};
Result<KbFilterHotkey> parseKbFilterHotkey(ByteView bytes);
std::array<std::uint8_t, KbFilterHotkey::kSize> serialize(const KbFilterHotkey& hotkey);

// IOCTL_USBFILTER_SET_PAIRING (class, control PSM, interrupt PSM) and IOCTL_USBFILTER_SET_CLASS
// (class, then zero in place of the two PSMs).
struct UsbFilterClassSetting {
    static constexpr std::size_t kSize = 8;
    static constexpr std::size_t kClassOfDeviceOffset = 0;
    static constexpr std::size_t kControlPsmOffset = 4;
    static constexpr std::size_t kInterruptPsmOffset = 6;
    static_assert(kInterruptPsmOffset + 2 == kSize);
    static constexpr std::uint32_t kHidClassOfDevice = 0x000540;

    std::uint32_t class_of_device = 0;
    std::uint16_t control_psm = 0;
    std::uint16_t interrupt_psm = 0;

    bool operator==(const UsbFilterClassSetting&) const = default;
};
Result<UsbFilterClassSetting> parseUsbFilterClassSetting(ByteView bytes);
std::array<std::uint8_t, UsbFilterClassSetting::kSize> serialize(const UsbFilterClassSetting& setting);

// IOCTL_USBFILTER_SET_DEVICES: the known client devices, packed from the first entry, rest zero.
struct UsbFilterDeviceTable {
    static constexpr std::size_t kEntries = 6;
    static constexpr std::size_t kSize = 48;
    static_assert(kEntries * 8 == kSize);

    std::array<std::uint64_t, kEntries> addresses{};

    bool operator==(const UsbFilterDeviceTable&) const = default;
};
Result<UsbFilterDeviceTable> parseUsbFilterDeviceTable(ByteView bytes);
std::array<std::uint8_t, UsbFilterDeviceTable::kSize> serialize(const UsbFilterDeviceTable& table);

// IOCTL_USBFILTER_BIND_CHANNEL: a HID report channel and the device it serves (0 unbinds).
struct UsbFilterChannelBinding {
    static constexpr std::size_t kSize = 16;
    static constexpr std::size_t kChannelOffset = 0;
    static constexpr std::size_t kReservedOffset = 4;
    static constexpr std::size_t kAddressOffset = 8;
    static_assert(kAddressOffset + 8 == kSize);

    std::uint32_t channel = 0;
    std::uint64_t address = 0;

    bool operator==(const UsbFilterChannelBinding&) const = default;
};
Result<UsbFilterChannelBinding> parseUsbFilterChannelBinding(ByteView bytes);
std::array<std::uint8_t, UsbFilterChannelBinding::kSize> serialize(const UsbFilterChannelBinding& binding);

// Two 8-byte values: IOCTL_HIDPROFILE_SET_EVENTS (control-channel event handle, then
// interrupt-channel event handle) and IOCTL_HIDPROFILE_GET_HOSTS (control-channel host, then
// interrupt-channel host).
struct HidProfileChannelPair {
    static constexpr std::size_t kSize = 16;
    static constexpr std::size_t kControlOffset = 0;
    static constexpr std::size_t kInterruptOffset = 8;
    static_assert(kInterruptOffset + 8 == kSize);

    std::uint64_t control = 0;
    std::uint64_t interrupt = 0;

    bool operator==(const HidProfileChannelPair&) const = default;
};
Result<HidProfileChannelPair> parseHidProfileChannelPair(ByteView bytes);
std::array<std::uint8_t, HidProfileChannelPair::kSize> serialize(const HidProfileChannelPair& pair);

}  // namespace core
