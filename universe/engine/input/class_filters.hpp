#pragma once

#include "platform/registry.hpp"
#include "platform/root.hpp"
#include "platform/services.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The maker's three filter drivers wired into Windows' device classes: each filter's service
// must stand first in the UpperFilters list of its class, and its image must exist as
// System32\drivers\<service>.sys.
namespace Velmar::Kvm {

struct ClassFilter {
    const char* class_guid;    // lower case, with braces
    const char* service;
    const char* class_driver;  // kept when the list would be empty; null: the value goes
    std::uint8_t bit;          // of the engine's driver-files-missing and settings-repaired bytes
};

inline constexpr std::array<ClassFilter, 3> kClassFilters{{
    {"{36fc9e60-c465-11cf-8056-444553540000}", "DrqUsbFilt", nullptr, 0x01},
    {"{4d36e96b-e325-11ce-bfc1-08002be10318}", "DrqKbdFilt", "kbdclass", 0x02},
    {"{4d36e96f-e325-11ce-bfc1-08002be10318}", "DrqMouFilt", "mouclass", 0x04},
}};

// HKLM path of a device class's key.
std::string ClassKeyPath(const ClassFilter& filter);

// The UpperFilters list of a class key, whole however long; nothing without the value.
std::optional<std::vector<std::string>> ReadUpperFilters(const platform::Registry::Key& key);
// The service first, then every other entry in its order (compared case-insensitively).
void AddUpperFilter(const platform::Registry& registry, const ClassFilter& filter);
// Every entry equal to the service goes; a list left empty becomes the class driver alone, or
// loses its value when the class has none. Nothing when the key does not open.
void RemoveUpperFilter(const platform::Registry& registry, const ClassFilter& filter, const char* class_driver);
// The filter's image is in the root's System32\drivers folder.
bool DriverFilePresent(const platform::Root& root, const ClassFilter& filter);

// The bits of the two install bytes, touched on io context A.
struct DriverInstallState {
    std::uint8_t files_missing = 0;
    std::uint8_t settings_repaired = 0;
};

// Puts the filter first in its class list when its image exists, notes whether its service is
// installed, and returns the PIPE_EVT_INSTALL_PROBLEM parameter when something is wrong: 1 the
// image is missing, 0 the service is not installed.
std::optional<std::uint8_t> CheckFilterDrivers(const platform::Registry& registry, const platform::Root& root,
                                               const platform::Services* services, const ClassFilter& filter,
                                               DriverInstallState& state);

// The drivers folder changed: a filter whose image exists is checked as above; one whose image
// is missing has its bit set and leaves its class list, the class driver staying when the list
// would be empty. Returns the parameters of the install problems to send.
std::vector<std::uint8_t> CheckDriverFiles(const platform::Registry& registry, const platform::Root& root,
                                           const platform::Services* services, DriverInstallState& state);

}  // namespace Velmar::Kvm
