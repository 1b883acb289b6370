#pragma once

#include "core/bytes.hpp"
#include "platform/raw_input.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <span>

namespace Velmar::Kvm {

// A local raw-input HID device whose System Control or Consumer Control collection carries the
// media, volume and system keys that never reach the keyboard filter driver.
struct HidDevice {
    std::uint64_t handle = 0;
    platform::RawDeviceInfo info;
    // The report descriptor, read once when the device is entered.
    core::Bytes descriptor;
    // The consumer keys the device's last report held (bit n as in consumer report 3).
    std::uint32_t consumer_mask = 0;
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
