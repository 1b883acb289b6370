#pragma once

#include "core/device.hpp"
#include "platform/bluetooth.hpp"
#include "platform/services.hpp"

namespace Velmar::Kvm {

// The address of the local Bluetooth radio, zero when there is none.
core::RadioAddress FindLocalRadioAddress(const platform::Bluetooth& bluetooth);

// Windows' Bluetooth service "bthserv" runs; any failure to ask counts as not running.
bool IsBluetoothServiceRunning(const platform::Services& services);

}  // namespace Velmar::Kvm
