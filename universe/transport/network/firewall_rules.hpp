#pragma once

#include "platform/firewall.hpp"

#include <cstdint>
#include <string>
#include <vector>

// The firewall rules the engine program keeps: the peer rule, which opens its HTTPS port to the
// peers the network monitor knows, and the two rules that let the desktop program in the same
// folder receive mirrored screens from anywhere. A rule is known by its name only, so an old one
// goes before a new one of that name. Failures are only logged: the next change tries again.
namespace Velmar::Http {

inline constexpr char kPeerRuleName[] = "Velmar (Dorvex)";
inline constexpr char kMirroringRuleTcpName[] = "Velmar Center (Dorvex; TCP)";
inline constexpr char kMirroringRuleUdpName[] = "Velmar Center (Dorvex; UDP)";

// True when the firewall took the removal (a rule of that name need not have existed).
bool RemoveFirewallRule(platform::Firewall& firewall, const std::string& name);

// Replaces the peer rule by one for `port` that admits only `addresses` (the text of IPv4 and
// IPv6 addresses, without zones). An empty list only removes the rule: a rule without remote
// addresses would admit every address. Answers the addition's result, or the removal's.
bool AddPeerFirewallRule(platform::Firewall& firewall, std::uint16_t port, const std::vector<std::string>& addresses);

// Adds the mirroring rule of the protocol (TCP or UDP); removes nothing.
bool AddMirroringFirewallRules(platform::Firewall& firewall, platform::FirewallRule::Protocol protocol);

// What a server engine does at its start and its stop: both mirroring rules afresh, or none.
void ReplaceMirroringFirewallRules(platform::Firewall& firewall);
void RemoveMirroringFirewallRules(platform::Firewall& firewall);

}  // namespace Velmar::Http
