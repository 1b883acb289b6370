#pragma once

#include "core/bytes.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Window messages of raw input (the numbers of the Windows headers).
inline constexpr std::uint32_t WM_INPUT_DEVICE_CHANGE = 0x00FE;
inline constexpr std::uint32_t WM_INPUT = 0x00FF;
inline constexpr std::uint32_t WM_DEVICECHANGE = 0x0219;
// wParam of WM_INPUT (low byte), WM_INPUT_DEVICE_CHANGE and WM_DEVICECHANGE.
inline constexpr std::uint32_t RIM_INPUT = 0, RIM_INPUTSINK = 1;
inline constexpr std::uint32_t GIDC_ARRIVAL = 1, GIDC_REMOVAL = 2;
inline constexpr std::uint32_t DBT_DEVICEARRIVAL = 0x8000, DBT_DEVICEREMOVECOMPLETE = 0x8004;

// Registration flags (RAWINPUTDEVICE.dwFlags).
inline constexpr std::uint32_t RIDEV_REMOVE = 0x0001;
inline constexpr std::uint32_t RIDEV_NOLEGACY = 0x0030;
inline constexpr std::uint32_t RIDEV_INPUTSINK = 0x0100;
inline constexpr std::uint32_t RIDEV_CAPTUREMOUSE = 0x0200;
inline constexpr std::uint32_t RIDEV_NOHOTKEYS = 0x0200;
inline constexpr std::uint32_t RIDEV_DEVNOTIFY = 0x2000;

// Device types (RID_DEVICE_INFO.dwType, RAWINPUTHEADER.dwType).
enum class RawInputType : std::uint32_t { RIM_TYPEMOUSE = 0, RIM_TYPEKEYBOARD = 1, RIM_TYPEHID = 2 };

// RAWMOUSE.usFlags bit 0.
inline constexpr std::uint16_t MOUSE_MOVE_ABSOLUTE = 1;
// RAWKEYBOARD.Flags.
inline constexpr std::uint16_t RI_KEY_BREAK = 1, RI_KEY_E0 = 2, RI_KEY_E1 = 4;

// One RAWINPUTDEVICE: a top-level collection and the window that gets its input (0 none).
struct RawInputDevice {
    std::uint16_t usage_page = 0;
    std::uint16_t usage = 0;
    std::uint32_t flags = 0;
    std::uint32_t target = 0;
    bool operator==(const RawInputDevice&) const = default;
};

// One entry of the device list (RAWINPUTDEVICELIST: a handle and the type, 16 bytes on 64-bit
// Windows).
struct RawInputDeviceListEntry {
    std::uint64_t handle = 0;
    RawInputType type = RawInputType::RIM_TYPEHID;
    bool operator==(const RawInputDeviceListEntry&) const = default;
};

// What RIDI_DEVICEINFO says of a device; the usage pair is the HID top-level collection's.
struct RawDeviceInfo {
    RawInputType type = RawInputType::RIM_TYPEHID;
    std::uint32_t vendor_id = 0;
    std::uint32_t product_id = 0;
    std::uint16_t usage_page = 0;
    std::uint16_t usage = 0;
    bool operator==(const RawDeviceInfo&) const = default;
};

struct RawMouse {
    std::uint16_t flags = 0;
    std::uint16_t button_flags = 0;
    std::uint16_t button_data = 0;
    std::uint32_t raw_buttons = 0;
    std::int32_t last_x = 0;
    std::int32_t last_y = 0;
    std::uint32_t extra_information = 0;
    bool operator==(const RawMouse&) const = default;
};

struct RawKeyboard {
    std::uint16_t make_code = 0;
    std::uint16_t flags = 0;
    std::uint16_t vkey = 0;
    std::uint32_t message = 0;
    std::uint32_t extra_information = 0;
    bool operator==(const RawKeyboard&) const = default;
};

// RAWHID: dwCount reports of dwSizeHid bytes each, the first byte of each its report id.
struct RawHid {
    std::uint32_t size_hid = 0;
    std::uint32_t count = 0;
    core::Bytes reports;
    bool operator==(const RawHid&) const = default;
};

// One RAWINPUT record as GetRawInputData returns it (64-bit layout): a 24-byte header (type,
// size, device handle, wParam), then the mouse (24 bytes), keyboard (16) or HID part.
struct RawInputRecord {
    static constexpr std::size_t kHeaderSize = 24;
    static constexpr std::size_t kTypeOffset = 0, kSizeOffset = 4, kDeviceOffset = 8, kWParamOffset = 16;
    static_assert(kWParamOffset + 8 == kHeaderSize);
    static constexpr std::size_t kMouseFlagsOffset = 24, kButtonFlagsOffset = 28, kButtonDataOffset = 30,
                                 kRawButtonsOffset = 32, kLastXOffset = 36, kLastYOffset = 40, kMouseExtraOffset = 44;
    static constexpr std::size_t kMouseSize = 48;
    static_assert(kMouseExtraOffset + 4 == kMouseSize);
    static constexpr std::size_t kMakeCodeOffset = 24, kKeyFlagsOffset = 26, kReservedOffset = 28, kVKeyOffset = 30,
                                 kMessageOffset = 32, kKeyExtraOffset = 36;
    static constexpr std::size_t kKeyboardSize = 40;
    static_assert(kKeyExtraOffset + 4 == kKeyboardSize);
    static constexpr std::size_t kSizeHidOffset = 24, kCountOffset = 28, kHidDataOffset = 32;

    RawInputType type = RawInputType::RIM_TYPEMOUSE;
    std::uint64_t device = 0;
    std::uint64_t wparam = 0;
    RawMouse mouse;
    RawKeyboard keyboard;
    RawHid hid;

    bool operator==(const RawInputRecord&) const = default;
};

std::size_t rawInputRecordSize(const RawInputRecord& record);
// Writes the record into `out`; the size written, or an error when `out` is too small.
core::Result<std::size_t> writeRawInputRecord(const RawInputRecord& record, std::span<std::uint8_t> out);
core::Result<RawInputRecord> readRawInputRecord(core::ByteView bytes);

// The raw-input facility of this process's desktop: the registrations of top-level collections
// to windows (one per usage pair, as RegisterRawInputDevices keeps them), the device list with
// each device's information and report descriptor, and the delivery of input records as WM_INPUT
// and of device arrival and removal as WM_INPUT_DEVICE_CHANGE (to registrations with
// RIDEV_DEVNOTIFY) and WM_DEVICECHANGE (to windows with a device notification). Devices and their
// input are scripted: from tests, or by velmar-sim's "raw" commands through a RawInputScript.
//
// Messages go out through the window poster (the window layer's PostMessage); a record is read
// back with getRawInputData while it is among the latest kRecordsKept. Any thread may call.
class RawInput {
public:
    using WindowPoster = std::function<bool(std::uint32_t window, std::uint32_t message, std::uint64_t wparam,
                                            std::int64_t lparam)>;
    static constexpr std::size_t kRecordsKept = 256;

    RawInput() = default;
    ~RawInput();
    RawInput(const RawInput&) = delete;
    RawInput& operator=(const RawInput&) = delete;

    // The process's instance, which the engine windows use.
    static RawInput& instance();

    void setWindowPoster(WindowPoster poster);

    // RegisterRawInputDevices: all entries or none. RIDEV_REMOVE needs no target; RIDEV_INPUTSINK
    // and RIDEV_DEVNOTIFY need one.
    core::Result<void> registerDevices(std::span<const RawInputDevice> devices);
    std::vector<RawInputDevice> registrations() const;

    // GetRawInputDeviceList, GetRawInputDeviceInfo (RIDI_DEVICEINFO, and the report descriptor that
    // stands for RIDI_PREPARSEDDATA: nothing for a device that is not HID).
    std::vector<RawInputDeviceListEntry> devices() const;
    std::optional<RawDeviceInfo> info(std::uint64_t device) const;
    std::optional<core::Bytes> descriptor(std::uint64_t device) const;
    // RIDI_DEVICENAME: the device interface path, "\\?\HID#VID_xxxx&PID_xxxx#..." unless a test
    // named the device otherwise.
    std::optional<std::string> deviceName(std::uint64_t device) const;

    // Device notifications for the HID interface class (RegisterDeviceNotification); 0 without a
    // window.
    std::uint64_t registerDeviceNotification(std::uint32_t window);
    bool unregisterDeviceNotification(std::uint64_t notification);

    // GetRawInputData(RID_INPUT): the record behind a WM_INPUT's lParam, written into `out`.
    core::Result<std::size_t> getRawInputData(std::int64_t handle, std::span<std::uint8_t> out) const;

    // Scripting. A device gets the next handle; its arrival and removal are announced.
    std::uint64_t addDevice(const RawDeviceInfo& info, core::Bytes descriptor = {});
    bool setDeviceName(std::uint64_t device, std::string name);
    bool removeDevice(std::uint64_t device);
    // Input of a device: delivered to the window registered for its collection (mouse: 1/2,
    // keyboard: 1/6, HID: the device's own); false when no window takes it.
    bool deliverMouse(std::uint64_t device, const RawMouse& mouse);
    bool deliverKeyboard(std::uint64_t device, const RawKeyboard& keyboard);
    bool deliverHid(std::uint64_t device, std::uint32_t size_hid, core::ByteView reports);
    // Forgets devices, registrations, notifications and records.
    void clear();

private:
    struct Device {
        RawDeviceInfo info;
        core::Bytes descriptor;
        std::string name;
    };
    bool deliver(RawInputRecord record, std::uint16_t usage_page, std::uint16_t usage);
    // Posts the arrival or removal (after taking the device off the list); false for no device.
    bool announce(std::uint64_t device, bool arrived);

    mutable std::mutex mutex_;
    WindowPoster poster_;
    std::map<std::uint32_t, RawInputDevice> registrations_;  // by usage page << 16 | usage
    std::map<std::uint64_t, Device> devices_;
    std::map<std::uint64_t, std::uint32_t> notifications_;  // handle -> window
    std::map<std::int64_t, RawInputRecord> records_;
    std::uint64_t next_device_ = 0x10001;
    std::uint64_t next_notification_ = 1;
    std::int64_t next_record_ = 0x1000;
};

}  // namespace platform
