#include "universe/engine/device_names.hpp"

#include <algorithm>

namespace Velmar::Kvm {

std::string DeviceNameKey(const core::RadioAddress& address) {
    return "SYSTEM\\CurrentControlSet\\services\\VelmarServ\\Parameters\\Devices\\" + core::addressHex(address, false);
}

std::optional<std::string> LoadPairedDeviceName(const platform::Registry& registry, const core::RadioAddress& address) {
    const auto key = registry.open(platform::Registry::Hive::localMachine, DeviceNameKey(address));
    if (!key) return std::nullopt;
    const auto value = key->getBinary("Name");
    if (!value) return std::nullopt;
    std::string name(value->begin(), std::find(value->begin(), value->end(), std::uint8_t{0}));
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace Velmar::Kvm
