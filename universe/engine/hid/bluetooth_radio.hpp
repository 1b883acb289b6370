#pragma once

#include "core/device.hpp"
#include "platform/bluetooth.hpp"
#include "platform/services.hpp"

namespace Velmar::Kvm {

// The address of the local Bluetooth radio, zero when there is none.
core::RadioAddress FindLocalRadioAddress(const platform::Bluetooth& bluetooth);

// Windows' Bluetooth service "bthserv" runs; any failure to ask counts as not running.
bool IsBluetoothServiceRunning(const platform::Services& services);

// The HID emulation's local service records, instances 0 to 4 in turn, so the HID profile driver
// runs its five members (0 pairing and configuration, 1-4 the channels of positions 0-3). The
// first failure stops the walk; the instances before it keep the new state.
bool SetHidEmulationService(platform::Bluetooth& bluetooth, bool on);

// The program's removal step: the five records off, inside the load-driver privilege.
void RemoveHidEmulationService(platform::Bluetooth& bluetooth);

}  // namespace Velmar::Kvm
