#include "platform/device_manager.hpp"

#include "platform/driver_registry.hpp"
#include "platform/record_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace platform {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Instance ids (at most 200 characters) hold backslashes: those, '/' and '%' are escaped so that
// every id is one file name.
std::string fileNameOf(const std::string& instance_id) {
    std::string name;
    for (const unsigned char c : lower(instance_id)) {
        if (c == '\\' || c == '/' || c == '%' || (name.empty() && c == '.')) name += fmt::format("%{:02x}", c);
        else name += static_cast<char>(c);
    }
    return name;
}

DeviceNode readNode(const RecordFile& file) {
    DeviceNode node;
    node.instance_id = file.get("instance_id");
    node.class_name = file.get("class_name");
    node.class_guid = file.get("class_guid");
    node.hardware_ids = file.all("hardware_id");
    node.compatible_ids = file.all("compatible_id");
    node.enabled = file.get("enabled", "1") == "1";
    node.needs_restart = file.get("needs_restart") == "1";
    return node;
}

core::Result<void> writeNode(const DeviceNode& node, const std::filesystem::path& path) {
    RecordFile file;
    file.add("instance_id", node.instance_id);
    file.add("class_name", node.class_name);
    file.add("class_guid", node.class_guid);
    for (const auto& id : node.hardware_ids) file.add("hardware_id", id);
    for (const auto& id : node.compatible_ids) file.add("compatible_id", id);
    file.add("enabled", node.enabled ? "1" : "0");
    file.add("needs_restart", node.needs_restart ? "1" : "0");
    return file.write(path);
}

}  // namespace

DeviceManager::DeviceManager(const Root& root) : dir_(root.runDir() / "devices") {}

std::filesystem::path DeviceManager::pathOf(const std::string& instance_id) const {
    return dir_ / fileNameOf(instance_id);
}

std::vector<DeviceNode> DeviceManager::present(const std::string& class_guid) const {
    std::vector<DeviceNode> nodes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
        if (entry.path().extension() == ".new") continue;
        auto node = readNode(RecordFile::read(entry.path()));
        if (node.instance_id.empty()) continue;
        if (class_guid.empty() || lower(node.class_guid) == lower(class_guid)) nodes.push_back(std::move(node));
    }
    std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return lower(a.instance_id) < lower(b.instance_id); });
    return nodes;
}

std::vector<std::string> DeviceManager::classGuidsFromName(const std::string& class_name) const {
    std::vector<std::string> guids;
    for (const auto& node : present()) {
        if (lower(node.class_name) != lower(class_name)) continue;
        if (std::none_of(guids.begin(), guids.end(), [&](const auto& g) { return lower(g) == lower(node.class_guid); }))
            guids.push_back(node.class_guid);
    }
    return guids;
}

core::Result<bool> DeviceManager::changeState(const std::string& instance_id, StateChange change, Scope) {
    const auto path = pathOf(instance_id);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return core::makeError(std::errc::no_such_device, "change state of device " + instance_id);
    auto node = readNode(RecordFile::read(path));
    if (change == StateChange::enable) node.enabled = true;
    else if (change == StateChange::disable) node.enabled = false;
    if (auto written = writeNode(node, path); !written) return written.error();
    return node.needs_restart;
}

std::vector<std::string> DeviceManager::interfaces(const std::string& interface_class) const {
    return DriverRegistry::instance().interfaces(interface_class);
}

core::Result<void> DeviceManager::add(const DeviceNode& device) {
    auto printable = [](const std::vector<std::string>& ids) {
        return std::all_of(ids.begin(), ids.end(), [](const auto& id) { return RecordFile::isPrintable(id); });
    };
    if (device.instance_id.empty() || !RecordFile::isPrintable(device.instance_id) ||
        !RecordFile::isPrintable(device.class_name) || !RecordFile::isPrintable(device.class_guid) ||
        !printable(device.hardware_ids) || !printable(device.compatible_ids))
        return core::makeError(std::errc::invalid_argument, "device node");
    return writeNode(device, pathOf(device.instance_id));
}

}  // namespace platform
