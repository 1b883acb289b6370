#pragma once

#include "platform/device_manager.hpp"

#include <string>

// Device state changes through the class installer, for devices chosen by one pattern.
namespace Velmar::Kvm {

// What a walk asks for and what it found.
struct DeviceStateChange {
    platform::DeviceManager::StateChange state = platform::DeviceManager::StateChange::enable;
    bool reboot_needed = false;
    int changed = 0;
};

// "=Name": the present devices of the setup class of that name (none: nothing done); "*": every
// present device; otherwise an identifier pattern, "@" first for a device instance id and "'"
// first for a literal, where "*" stands for any run of characters. An identifier pattern is
// matched case-insensitively against the instance id, or else against each hardware and
// compatible id. Every chosen device, in enumeration order, goes to ChangeDeviceState. Returns 0,
// or 2 when the device named by an instance id without wildcard is not there.
int ForEachDevice(platform::DeviceManager& devices, const std::string& pattern, DeviceStateChange& change);

// An enable first goes through the global scope (result ignored); then the requested state in the
// configuration-specific scope. A device that refuses it is skipped; the others are counted and
// may ask for a reboot.
void ChangeDeviceState(platform::DeviceManager& devices, const platform::DeviceNode& device, DeviceStateChange& change);

}  // namespace Velmar::Kvm
