#pragma once

#include "core/result.hpp"
#include "platform/root.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// One device node as the Setup API shows it.
struct DeviceNode {
    std::string instance_id;                  // e.g. "USB\VID_046D&PID_C52B\6&1A2B3C4D&0&2"
    std::string class_name;                   // e.g. "Keyboard"
    std::string class_guid;                   // "{4d36e96b-e325-11ce-bfc1-08002be10318}"
    std::vector<std::string> hardware_ids;
    std::vector<std::string> compatible_ids;
    bool enabled = true;
    bool needs_restart = false;  // a state change leaves DI_NEEDRESTART set

    bool operator==(const DeviceNode&) const = default;
};

// The present devices and their states (SetupDiGetClassDevs with DIGCF_PRESENT, the class
// installer's DIF_PROPERTYCHANGE), kept as one file per device below run/devices so velmar-sim can
// add devices; and the device interfaces of this process's drivers.
class DeviceManager {
public:
    enum class StateChange { enable = 1, disable = 2, propertyChange = 3 };  // DICS_ENABLE ...
    enum class Scope { global = 1, configSpecific = 2 };                      // DICS_FLAG_...

    explicit DeviceManager(const Root& root);

    // Every present device, or those of one setup class (GUID compared case-insensitively), in
    // enumeration order (by instance id).
    std::vector<DeviceNode> present(const std::string& class_guid = {}) const;
    // SetupDiClassGuidsFromNameEx: the GUIDs of the present devices' classes of that name.
    std::vector<std::string> classGuidsFromName(const std::string& class_name) const;
    // Returns whether a reboot or restart is needed afterwards; no_such_device when the device is
    // not present.
    core::Result<bool> changeState(const std::string& instance_id, StateChange change, Scope scope);
    // Device paths of the members of a device interface class.
    std::vector<std::string> interfaces(const std::string& interface_class) const;

    // Scripting: a device becomes present (or is replaced).
    core::Result<void> add(const DeviceNode& device);

private:
    std::filesystem::path pathOf(const std::string& instance_id) const;

    std::filesystem::path dir_;
};

}  // namespace platform
