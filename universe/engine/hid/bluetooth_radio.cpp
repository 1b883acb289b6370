#include "universe/engine/hid/bluetooth_radio.hpp"

namespace Velmar::Kvm {

core::RadioAddress FindLocalRadioAddress(const platform::Bluetooth& bluetooth) {
    const auto radios = bluetooth.radios();
    return radios.empty() ? core::RadioAddress{} : radios.front().address;
}

bool IsBluetoothServiceRunning(const platform::Services& services) {
    const auto status = services.status("bthserv");
    return status && status->state == platform::Services::State::running;
}

}  // namespace Velmar::Kvm
