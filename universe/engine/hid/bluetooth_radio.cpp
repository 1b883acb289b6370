#include "universe/engine/hid/bluetooth_radio.hpp"

#include "core/filter_driver_codes.hpp"
#include "core/log.hpp"
#include "platform/os.hpp"

namespace Velmar::Kvm {

core::RadioAddress FindLocalRadioAddress(const platform::Bluetooth& bluetooth) {
    const auto radios = bluetooth.radios();
    return radios.empty() ? core::RadioAddress{} : radios.front().address;
}

bool IsBluetoothServiceRunning(const platform::Services& services) {
    const auto status = services.status("bthserv");
    return status && status->state == platform::Services::State::running;
}

bool SetHidEmulationService(platform::Bluetooth& bluetooth, bool on) {
    for (std::uint32_t instance = 0; instance < std::uint32_t{core::kHidProfileMemberCount}; ++instance) {
        if (auto set = bluetooth.setLocalService(std::string(core::kHidEmulationServiceClass), instance, on); !set) {
            core::log::warn("bluetooth", "HID emulation record {} not switched {}: {}", instance, on ? "on" : "off",
                            set.error().message());
            return false;
        }
    }
    return true;
}

void RemoveHidEmulationService(platform::Bluetooth& bluetooth) {
    platform::os::setLoadDriverPrivilege(true);
    (void)SetHidEmulationService(bluetooth, false);
    platform::os::setLoadDriverPrivilege(false);
}

}  // namespace Velmar::Kvm
