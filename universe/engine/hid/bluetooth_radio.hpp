#pragma once

#include "core/device.hpp"
#include "platform/bluetooth.hpp"
#include "platform/registry.hpp"
#include "platform/services.hpp"

#include <asio/any_io_executor.hpp>

#include <optional>
#include <string>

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

// Member 0 of the HID profile driver takes the emulation's report descriptor (on) or drops it
// (off). Switching on also flips the radio's discoverability and back, which makes the stack
// publish the records anew. False without member 0 or when it refuses.
bool ConfigureHidProfileDriver(platform::Bluetooth& bluetooth, const asio::any_io_executor& executor, bool on);

// IOCTL_BTH_DISCONNECT_DEVICE on the local radio: 1 that radio took the request (whether or not
// the device was connected), 0 the radio is another, -1 there is none.
int DisconnectBluetoothDevice(platform::Bluetooth& bluetooth, const core::RadioAddress& local_radio,
                              const core::RadioAddress& device);

// The name a paired device goes by, for a drive label: this system's own name of it
// (services\VelmarServ\Parameters\Devices\<address> "Name"), else the stack's record of the
// paired device, else the stack's stored name (services\BTHPORT\...). The stored names are
// UTF-8 up to the first NUL; bytes that are not UTF-8 read as U+FFFD.
std::optional<std::string> LoadPairedDeviceName(const platform::Registry& registry,
                                                const platform::Bluetooth& bluetooth,
                                                const core::RadioAddress& device);

}  // namespace Velmar::Kvm
