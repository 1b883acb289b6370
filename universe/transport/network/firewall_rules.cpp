#include "universe/transport/network/firewall_rules.hpp"

#include "core/log.hpp"
#include "platform/os.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace Velmar::Http {
namespace {

constexpr const char* kFirewallRulesArea = "firewall";
constexpr std::uint32_t kAllProfiles = 0x7FFFFFFF;

bool addRule(platform::Firewall& firewall, const platform::FirewallRule& rule) {
    if (auto added = firewall.add(rule); !added) {
        core::log::warn(kFirewallRulesArea, "rule {} not added: {}", rule.name, added.error().message());
        return false;
    }
    return true;
}

}  // namespace

bool RemoveFirewallRule(platform::Firewall& firewall, const std::string& name) {
    if (auto removed = firewall.remove(name); !removed) {
        core::log::warn(kFirewallRulesArea, "rule {} not removed: {}", name, removed.error().message());
        return false;
    }
    return true;
}

bool AddPeerFirewallRule(platform::Firewall& firewall, std::uint16_t port, const std::vector<std::string>& addresses) {
    const bool removed = RemoveFirewallRule(firewall, kPeerRuleName);
    if (addresses.empty()) return removed;
    platform::FirewallRule rule;
    rule.name = kPeerRuleName;
    rule.description = "Allow Velmar devices network access";
    rule.application = platform::os::programPath().string();
    rule.protocol = platform::FirewallRule::Protocol::tcp;
    rule.direction = platform::FirewallRule::Direction::in;
    rule.local_ports = fmt::format("{}", port);
    rule.remote_addresses = addresses.front();
    for (auto it = addresses.begin() + 1; it != addresses.end(); ++it) rule.remote_addresses += "," + *it;
    rule.profiles = kAllProfiles;
    rule.action = platform::FirewallRule::Action::allow;
    rule.enabled = true;
    return addRule(firewall, rule);
}

bool AddMirroringFirewallRules(platform::Firewall& firewall, platform::FirewallRule::Protocol protocol) {
    platform::FirewallRule rule;
    rule.name = protocol == platform::FirewallRule::Protocol::tcp ? kMirroringRuleTcpName : kMirroringRuleUdpName;
    rule.description = "Allow Velmar Center Screen Mirroring";
    rule.application = (platform::os::programPath().parent_path() / "VelmarCenter").string();
    rule.protocol = protocol;
    rule.direction = platform::FirewallRule::Direction::in;
    rule.profiles = kAllProfiles;
    rule.action = platform::FirewallRule::Action::allow;
    rule.enabled = true;
    return addRule(firewall, rule);
}

void ReplaceMirroringFirewallRules(platform::Firewall& firewall) {
    RemoveMirroringFirewallRules(firewall);
    AddMirroringFirewallRules(firewall, platform::FirewallRule::Protocol::tcp);
    AddMirroringFirewallRules(firewall, platform::FirewallRule::Protocol::udp);
}

void RemoveMirroringFirewallRules(platform::Firewall& firewall) {
    RemoveFirewallRule(firewall, kMirroringRuleTcpName);
    RemoveFirewallRule(firewall, kMirroringRuleUdpName);
}

}  // namespace Velmar::Http
