#include "center/ui/network_adapters.hpp"

#include "platform/ui/wide_text.hpp"

namespace Velmar::Center {
namespace {

bool offeredForLinks(const platform::NetAdapter& adapter) {
    const bool kind = adapter.type == platform::IfType::ethernet || adapter.type == platform::IfType::ieee80211;
    // Case-sensitive, as the system's own Bluetooth adapters spell it.
    return kind && adapter.description.find("Bluetooth") == std::string::npos;
}

}  // namespace

bool EnumerateNetworkAdapters(const platform::NetInfo& net_info, std::uint64_t current_id,
                              std::map<std::uint64_t, std::wstring>& adapters) {
    const auto up = net_info.adapters();
    if (!up) return false;
    for (const auto& adapter : *up) {
        if (adapter.up && offeredForLinks(adapter)) adapters[adapter.luid] = platform::ui::widen(adapter.description);
    }
    if (adapters.contains(current_id)) return true;
    // The configured adapter may be down or disabled: it is looked for among all of them.
    const auto all = net_info.adapters();
    if (!all) return false;
    for (const auto& adapter : *all) {
        if (adapter.luid != current_id || !offeredForLinks(adapter)) continue;
        adapters[adapter.luid] = platform::ui::widen(adapter.description);
        break;
    }
    return true;
}

}  // namespace Velmar::Center
