#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Control codes, device names and tags of the maker's filter and HID profile drivers. Both the
// engine and the drivers' stand-ins use them. Every code is CTL_CODE(FILE_DEVICE_UNKNOWN,
// function, METHOD_BUFFERED, FILE_ANY_ACCESS); integers in the buffers are little-endian.
namespace core {

inline constexpr std::string_view kKbFilterDevicePath = "\\\\.\\DrqVelmarKbFilter";
inline constexpr std::string_view kMouFilterDevicePath = "\\\\.\\DrqVelmarMouFilter";
inline constexpr std::string_view kUsbFilterDevicePath = "\\\\.\\DrqVelmarUsbFilter";
// Device interface class of the HID profile driver's instances: member 0 pairing and
// configuration, member p + 1 the HID channel of position p.
inline constexpr std::string_view kHidProfileInterfaceClass = "{315A81FB-EB9A-4A23-8E72-82716AA423D8}";
inline constexpr int kHidProfileMemberCount = 5;
// The local Bluetooth service whose records (one per member) make Windows run the HID profile
// driver's instances.
inline constexpr std::string_view kHidEmulationServiceName = "BthHidEmulService";
inline constexpr std::string_view kHidEmulationServiceClass = "{308A4C5A-1F45-4E63-82A5-422FB8A881DF}";

// Keyboard filter.
inline constexpr std::uint32_t IOCTL_KBFILTER_SET_CAPTURE = 0x222100;
inline constexpr std::uint32_t IOCTL_KBFILTER_READ = 0x222104;
inline constexpr std::uint32_t IOCTL_KBFILTER_SET_MULTI_TARGET = 0x222108;
inline constexpr std::uint32_t IOCTL_KBFILTER_SET_EVENTS = 0x22210C;
inline constexpr std::uint32_t IOCTL_KBFILTER_CLOSE = 0x222110;
inline constexpr std::uint32_t IOCTL_KBFILTER_SET_HOTKEY = 0x222114;
inline constexpr std::uint32_t IOCTL_KBFILTER_SET_ARROW_MASK = 0x222118;
inline constexpr std::uint32_t IOCTL_KBFILTER_INJECT = 0x22211C;
inline constexpr std::uint32_t IOCTL_KBFILTER_SET_RESET_EVENT = 0x222120;
inline constexpr std::uint32_t IOCTL_KBFILTER_CAPTURE_STARTED = 0x222124;
inline constexpr std::uint32_t IOCTL_KBFILTER_GET_INDICATORS = 0x222128;
inline constexpr std::uint32_t IOCTL_KBFILTER_SET_INDICATOR_EVENT = 0x22212C;
inline constexpr std::uint32_t IOCTL_KBFILTER_INJECTOR_CLOSE = 0x222130;

// Mouse filter.
inline constexpr std::uint32_t IOCTL_MOUFILTER_SET_CAPTURE = 0x222100;
inline constexpr std::uint32_t IOCTL_MOUFILTER_READ = 0x222104;
inline constexpr std::uint32_t IOCTL_MOUFILTER_INJECT = 0x222118;
inline constexpr std::uint32_t IOCTL_MOUFILTER_SET_RESET_EVENT = 0x22211C;
inline constexpr std::uint32_t IOCTL_MOUFILTER_CAPTURE_STARTED = 0x222120;
inline constexpr std::uint32_t IOCTL_MOUFILTER_NOTIFY_ACTIVITY = 0x222124;
inline constexpr std::uint32_t IOCTL_MOUFILTER_DELAY = 0x222128;

// USB filter.
inline constexpr std::uint32_t IOCTL_USBFILTER_SET_PAIRING = 0x222004;
inline constexpr std::uint32_t IOCTL_USBFILTER_SET_CLASS = 0x222008;
inline constexpr std::uint32_t IOCTL_USBFILTER_SET_DEVICES = 0x222010;
inline constexpr std::uint32_t IOCTL_USBFILTER_BIND_CHANNEL = 0x222014;
inline constexpr std::uint32_t IOCTL_USBFILTER_CHANNEL_IDLE = 0x222018;
inline constexpr std::uint32_t IOCTL_USBFILTER_CHANNEL_ACTIVE = 0x22201C;
inline constexpr std::uint32_t IOCTL_USBFILTER_PING = 0x222020;

// HID profile driver instance.
inline constexpr std::uint32_t IOCTL_HIDPROFILE_SET_EVENTS = 0x222000;
inline constexpr std::uint32_t IOCTL_HIDPROFILE_SET_CONTROL_PSM = 0x222004;
inline constexpr std::uint32_t IOCTL_HIDPROFILE_SET_INTERRUPT_PSM = 0x222008;
inline constexpr std::uint32_t IOCTL_HIDPROFILE_LISTEN = 0x22200C;
inline constexpr std::uint32_t IOCTL_HIDPROFILE_STOP_LISTEN = 0x222010;
inline constexpr std::uint32_t IOCTL_HIDPROFILE_GET_HOSTS = 0x222014;
inline constexpr std::uint32_t IOCTL_HIDPROFILE_CONFIGURE = 0x222018;
inline constexpr std::uint32_t IOCTL_HIDPROFILE_UNCONFIGURE = 0x22201C;
inline constexpr std::uint32_t IOCTL_HIDPROFILE_CONNECT_CONTROL = 0x222020;
inline constexpr std::uint32_t IOCTL_HIDPROFILE_DISCONNECT_CONTROL = 0x222024;
inline constexpr std::uint32_t IOCTL_HIDPROFILE_CONNECT_INTERRUPT = 0x222028;
inline constexpr std::uint32_t IOCTL_HIDPROFILE_DISCONNECT_INTERRUPT = 0x22202C;
inline constexpr std::uint32_t IOCTL_HIDPROFILE_READ_CONTROL = 0x222030;
inline constexpr std::uint32_t IOCTL_HIDPROFILE_WRITE_CONTROL = 0x222034;
// The Bluetooth stack's own code, which the profile driver also takes: drops one remote device.
inline constexpr std::uint32_t IOCTL_BTH_DISCONNECT_DEVICE = 0x41000C;

// Extra-information tags of injected input; readers of raw mouse input drop the mouse ones.
inline constexpr std::uint32_t INJECTED_INPUT_TAG = 0x34EFBEEF;
inline constexpr std::uint32_t INJECTED_KEY_TAG = 0x44EFFEEB;
inline constexpr std::uint32_t REINJECTED_MOUSE_TAG = 0xFF3EFFFE;

// LED flags of IOCTL_KBFILTER_GET_INDICATORS.
inline constexpr std::uint16_t kIndicatorScrollLock = 0x1;
inline constexpr std::uint16_t kIndicatorNumLock = 0x2;
inline constexpr std::uint16_t kIndicatorCapsLock = 0x4;

// Sizes of the fixed buffers the codes carry.
inline constexpr std::size_t kDriverHandleSize = 8;       // an event handle or a Bluetooth address
inline constexpr std::size_t kMouFilterReadSize = 240;    // ten MOUSE_INPUT_DATA
inline constexpr std::size_t kHidProfileMessageSize = 64; // one control or interrupt message
inline constexpr std::uint16_t kHidControlPsm = 0x7A25;
inline constexpr std::uint16_t kHidInterruptPsm = 0x7A27;

}  // namespace core
