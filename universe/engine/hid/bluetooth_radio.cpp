#include "universe/engine/hid/bluetooth_radio.hpp"

#include "core/filter_driver_codes.hpp"
#include "core/hid_profile_config_block.hpp"
#include "core/hid_report_descriptor.hpp"
#include "core/log.hpp"
#include "core/utf16.hpp"
#include "platform/device.hpp"
#include "platform/os.hpp"
#include "universe/engine/hid/hid_profile_calls.hpp"

#include <algorithm>

namespace Velmar::Kvm {
namespace {

constexpr const char* kBluetoothRadioArea = "bluetooth";

// "Name" under <service>\Parameters\Devices\<address, lower-case hex>.
std::optional<std::string> storedDeviceName(const platform::Registry& registry, const char* service,
                                            const core::RadioAddress& device) {
    auto key = registry.open(platform::Registry::Hive::localMachine,
                             std::string("SYSTEM\\CurrentControlSet\\services\\") + service +
                                 "\\Parameters\\Devices\\" + core::addressHex(device, false));
    if (!key) return std::nullopt;
    auto value = key->getBinary("Name");
    if (!value) return std::nullopt;
    const auto end = std::find(value->begin(), value->end(), std::uint8_t{0});
    const std::string_view utf8(reinterpret_cast<const char*>(value->data()),
                                static_cast<std::size_t>(end - value->begin()));
    return core::utf16LeToUtf8(core::utf8ToUtf16Le(utf8));
}

}  // namespace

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
            core::log::warn(kBluetoothRadioArea, "HID emulation record {} not switched {}: {}", instance,
                            on ? "on" : "off", set.error().message());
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

bool ConfigureHidProfileDriver(platform::Bluetooth& bluetooth, const asio::any_io_executor& executor, bool on) {
    const auto path = FindHidProfileInterface(0);
    if (!path) return false;
    auto device = platform::Device::open(*path, executor);
    if (!device) return false;
    core::Result<void> done = core::ok();
    if (on) {
        const bool discoverable = bluetooth.discoverable();
        (void)bluetooth.enableDiscovery(!discoverable);
        (void)bluetooth.enableDiscovery(discoverable);
        core::HidProfileConfigBlock block;
        block.descriptor = core::HidReportDescriptor;
        done = (*device)->control(core::IOCTL_HIDPROFILE_CONFIGURE, core::serialize(block));
    } else {
        done = (*device)->control(core::IOCTL_HIDPROFILE_UNCONFIGURE);
    }
    (*device)->close();
    if (!done)
        core::log::warn(kBluetoothRadioArea, "the HID profile driver was not {}: {}",
                        on ? "configured" : "unconfigured", done.error().message());
    return static_cast<bool>(done);
}

int DisconnectBluetoothDevice(platform::Bluetooth& bluetooth, const core::RadioAddress& local_radio,
                              const core::RadioAddress& device) {
    const auto radios = bluetooth.radios();
    if (radios.empty()) return -1;
    if (radios.front().address != local_radio) return 0;
    // A device that was not connected is already where the request wants it.
    (void)bluetooth.disconnectDevice(device);
    return 1;
}

std::optional<std::string> LoadPairedDeviceName(const platform::Registry& registry,
                                                const platform::Bluetooth& bluetooth,
                                                const core::RadioAddress& device) {
    if (auto name = storedDeviceName(registry, "VelmarServ", device)) return name;
    if (auto paired = bluetooth.deviceInfo(device)) return paired->name;
    return storedDeviceName(registry, "BTHPORT", device);
}

}  // namespace Velmar::Kvm
