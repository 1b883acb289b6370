#pragma once

#include "core/bytes.hpp"
#include "platform/raw_input.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace Velmar::Kvm {

// One input field of a device's reports that carries on/off usages (buttons): a bitmap with one
// bit per usage, or an array whose slots name the usages that are down.
struct HidUsageEntry {
    std::uint8_t report_id = 0;
    std::uint16_t usage_page = 0;
    // The usages the field can report; the explicit list of the descriptor when it gave one.
    std::uint16_t usage_min = 0;
    std::uint16_t usage_max = 0;
    std::vector<std::uint16_t> usages;
    bool array = false;
    // The field's place in the report, counted in bits after the report id byte.
    std::uint32_t bit_offset = 0;
    std::uint32_t report_size = 0;
    std::uint32_t report_count = 0;
    std::int32_t logical_min = 0;
    std::int32_t logical_max = 0;
};

// The button fields of the input reports a report descriptor declares; nothing when the
// descriptor is malformed.
std::optional<std::vector<HidUsageEntry>> LoadHidDeviceCaps(core::ByteView descriptor);
// The usages of one input report (its first byte the report id) that are down in the field.
std::vector<std::uint16_t> HidUsagesDown(const HidUsageEntry& entry, core::ByteView report);
// The consumer-key mask bit (the order of consumer report 3) of a usage, by number alone.
std::optional<int> ConsumerBitOfUsage(std::uint16_t usage);

// A local raw-input HID device whose System Control or Consumer Control collection carries the
// media, volume and system keys that never reach the keyboard filter driver.
struct HidDevice {
    std::uint64_t handle = 0;
    platform::RawDeviceInfo info;
    // The button fields of its input reports, read once when the device is entered.
    std::vector<HidUsageEntry> entries;
    // The consumer keys the device's last report held (bit n as in consumer report 3).
    std::uint32_t consumer_mask = 0;
};

// The consumer keys held by all devices before and after one report.
struct ConsumerChange {
    std::uint32_t previous = 0;
    std::uint32_t now = 0;
    bool operator==(const ConsumerChange&) const = default;
};

// The engine window's table of those devices, by raw-input device handle. Every call comes from
// the window's own thread; the flags it sets are read without a lock by the engine's other
// threads.
class HidDeviceTable {
public:
    explicit HidDeviceTable(platform::RawInput& raw_input) : raw_input_(raw_input) {}

    // Fills the table from the device list at window creation; both flags are cleared first and
    // touchpad_present then says whether the list holds a precision touchpad.
    void ListRawInputDevices(std::atomic<bool>& consumer_keys_held, std::atomic<bool>& touchpad_present);
    // WM_INPUT_DEVICE_CHANGE: an arrival is entered when it is a control-key collection; a removal
    // takes the device and its held keys out at once.
    void OnHidDeviceChange(std::atomic<bool>& consumer_keys_held, bool arrived, std::uint64_t handle);
    void FreeHidDeviceTable() { devices_.clear(); }
    void UpdateConsumerKeysHeld(std::atomic<bool>& consumer_keys_held) const;
    // A WM_INPUT of a device in the table: its consumer keys as of the last of the reports, and the
    // flag says whether any device holds one now. Nothing for a device not in the table.
    std::optional<ConsumerChange> ParseHidUsages(std::atomic<bool>& consumer_keys_held, std::uint64_t handle,
                                                 const platform::RawHid& input);

    const HidDevice* find(std::uint64_t handle) const;
    std::size_t size() const { return devices_.size(); }

private:
    std::optional<HidDevice> CreateHidDevice(std::uint64_t handle) const;

    platform::RawInput& raw_input_;
    std::map<std::uint64_t, HidDevice> devices_;
};

// True when one HID device of the list is a Digitizer Touch Pad (usage page 13, usage 5).
bool HasPrecisionTouchpad(const platform::RawInput& raw_input,
                          std::span<const platform::RawInputDeviceListEntry> list);

}  // namespace Velmar::Kvm
