#pragma once

#include "core/device.hpp"
#include "platform/registry.hpp"

#include <optional>
#include <string>

namespace Velmar::Kvm {

// The machine key that keeps the name the user gave a paired device, under its twelve
// lower-case hex digits; the name is a NUL-terminated binary value "Name".
std::string DeviceNameKey(const core::RadioAddress& address);

// The name stored for the device; nothing when none or an empty one is stored.
std::optional<std::string> LoadPairedDeviceName(const platform::Registry& registry, const core::RadioAddress& address);

}  // namespace Velmar::Kvm
