#include "universe/engine/input/device_control.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace Velmar::Kvm {
namespace {

using StateChange = platform::DeviceManager::StateChange;
using Scope = platform::DeviceManager::Scope;

bool sameChar(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// "*" matches any run, the empty one included; with literal set it is an ordinary character.
bool matches(std::string_view pattern, std::string_view text, bool literal) {
    if (literal) return pattern.size() == text.size() && std::equal(pattern.begin(), pattern.end(), text.begin(), sameChar);
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && sameChar(pattern[p], text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

int ForEachDevice(platform::DeviceManager& devices, const std::string& pattern, DeviceStateChange& change) {
    std::vector<platform::DeviceNode> chosen;
    if (!pattern.empty() && pattern[0] == '=') {
        const auto guids = devices.classGuidsFromName(pattern.substr(1));
        if (guids.empty()) return 0;
        chosen = devices.present(guids.front());
    } else if (pattern == "*") {
        chosen = devices.present();
    } else {
        std::string_view id = pattern;
        const bool instance = id.starts_with('@');
        if (instance) id.remove_prefix(1);
        const bool literal = id.starts_with('\'');
        if (literal) id.remove_prefix(1);
        const bool wildcard = !literal && id.find('*') != std::string_view::npos;
        for (auto& device : devices.present()) {
            const bool hit = instance ? matches(id, device.instance_id, !wildcard)
                                      : std::any_of(device.hardware_ids.begin(), device.hardware_ids.end(),
                                                    [&](const std::string& hw) { return matches(id, hw, !wildcard); }) ||
                                            std::any_of(device.compatible_ids.begin(), device.compatible_ids.end(),
                                                        [&](const std::string& c) { return matches(id, c, !wildcard); });
            if (hit) chosen.push_back(std::move(device));
        }
        // An instance id without wildcard names one device, which must be there.
        if (instance && !wildcard && chosen.empty()) return 2;
    }
    for (const auto& device : chosen) ChangeDeviceState(devices, device, change);
    return 0;
}

void ChangeDeviceState(platform::DeviceManager& devices, const platform::DeviceNode& device, DeviceStateChange& change) {
    if (change.state == StateChange::enable) (void)devices.changeState(device.instance_id, StateChange::enable, Scope::global);
    const auto changed = devices.changeState(device.instance_id, change.state, Scope::configSpecific);
    if (!changed) return;
    if (*changed) change.reboot_needed = true;
    ++change.changed;
}

}  // namespace Velmar::Kvm
