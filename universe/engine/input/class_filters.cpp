#include "universe/engine/input/class_filters.hpp"

#include "core/log.hpp"

#include <algorithm>
#include <cctype>

namespace Velmar::Kvm {
namespace {

constexpr auto kMachine = platform::Registry::Hive::localMachine;
constexpr const char* kUpperFilters = "UpperFilters";

bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

void writeUpperFilters(const platform::Registry::Key& key, const std::vector<std::string>& list) {
    if (auto written = key.setMultiString(kUpperFilters, list); !written)
        core::log::warn("drivers", "UpperFilters not written: {}", written.error().message());
}

}  // namespace

std::string ClassKeyPath(const ClassFilter& filter) {
    return std::string("System\\CurrentControlSet\\Control\\Class\\") + filter.class_guid;
}

std::optional<std::vector<std::string>> ReadUpperFilters(const platform::Registry::Key& key) {
    return key.getMultiString(kUpperFilters);
}

void AddUpperFilter(const platform::Registry& registry, const ClassFilter& filter) {
    auto key = registry.open(kMachine, ClassKeyPath(filter));
    if (!key) return;
    std::vector<std::string> list{filter.service};
    for (auto& entry : ReadUpperFilters(*key).value_or(std::vector<std::string>{}))
        if (!sameName(entry, filter.service)) list.push_back(std::move(entry));
    writeUpperFilters(*key, list);
}

void RemoveUpperFilter(const platform::Registry& registry, const ClassFilter& filter, const char* class_driver) {
    auto key = registry.open(kMachine, ClassKeyPath(filter));
    if (!key) return;
    std::vector<std::string> kept;
    for (auto& entry : ReadUpperFilters(*key).value_or(std::vector<std::string>{}))
        if (!sameName(entry, filter.service)) kept.push_back(std::move(entry));
    if (!kept.empty()) return writeUpperFilters(*key, kept);
    if (class_driver != nullptr) return writeUpperFilters(*key, {class_driver});
    (void)key->deleteValue(kUpperFilters);
}

bool DriverFilePresent(const platform::Root& root, const ClassFilter& filter) {
    std::error_code ec;
    const auto path = root.system32Dir() / "drivers" / (std::string(filter.service) + ".sys");
    return std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec);
}

std::optional<std::uint8_t> CheckFilterDrivers(const platform::Registry& registry, const platform::Root& root,
                                               const platform::Services* services, const ClassFilter& filter,
                                               DriverInstallState& state) {
    const bool file = DriverFilePresent(root, filter);
    if (auto key = registry.open(kMachine, ClassKeyPath(filter))) {
        const auto list = ReadUpperFilters(*key);
        const bool first = list && !list->empty() && sameName(list->front(), filter.service);
        if (!first && file) {
            RemoveUpperFilter(registry, filter, filter.class_driver);
            AddUpperFilter(registry, filter);
        }
    }
    const bool installed = services != nullptr && static_cast<bool>(services->status(filter.service));
    if (installed) state.settings_repaired &= static_cast<std::uint8_t>(~filter.bit);
    else state.settings_repaired |= filter.bit;
    if (file && installed) return std::nullopt;
    return static_cast<std::uint8_t>(file ? 0 : 1);
}

std::vector<std::uint8_t> CheckDriverFiles(const platform::Registry& registry, const platform::Root& root,
                                           const platform::Services* services, DriverInstallState& state) {
    std::vector<std::uint8_t> problems;
    for (const auto& filter : kClassFilters) {
        if (DriverFilePresent(root, filter)) {
            state.files_missing &= static_cast<std::uint8_t>(~filter.bit);
            if (auto problem = CheckFilterDrivers(registry, root, services, filter, state)) problems.push_back(*problem);
        } else {
            state.files_missing |= filter.bit;
            // The class driver stays: a keyboard or mouse class without it has no driver at all.
            RemoveUpperFilter(registry, filter, filter.class_driver);
        }
    }
    return problems;
}

}  // namespace Velmar::Kvm
