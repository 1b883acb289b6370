#pragma once

#include "core/result.hpp"
#include "platform/root.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// One rule of the Windows Firewall's rule collection (INetFwRule).
struct FirewallRule {
    enum class Protocol : std::uint32_t { tcp = 6, udp = 17, any = 256 };
    enum class Direction : std::uint32_t { in = 1, out = 2 };
    enum class Action : std::uint32_t { block = 0, allow = 1 };

    std::string name;
    std::string description;
    std::string application;   // program path, empty for any program
    std::string grouping;
    Protocol protocol = Protocol::any;
    std::string local_ports;   // e.g. "20119" or "17100,7000-7100"; empty for any
    std::string remote_addresses;  // e.g. "192.168.1.9,fe80::2"; empty for any
    Direction direction = Direction::in;
    Action action = Action::allow;
    bool enabled = true;
    std::uint32_t profiles = 0x7FFFFFFF;  // NET_FW_PROFILE2_ALL

    bool operator==(const FirewallRule&) const = default;
};

// The firewall's rule collection, kept as a file below run/firewall and never applied to this
// host. As on Windows, names need not be unique: add appends, remove takes the first rule of that
// name (compared case-insensitively) and does nothing when there is none. Other processes
// (velmar-sim) read the same file.
class Firewall {
public:
    explicit Firewall(const Root& root);
    // Logs that rules are only recorded.
    static std::shared_ptr<Firewall> create(const Root& root);

    core::Result<void> add(const FirewallRule& rule);
    core::Result<void> remove(const std::string& name);
    core::Result<std::vector<FirewallRule>> list() const;

    // One line of velmar-sim's listing.
    static std::string describe(const FirewallRule& rule);

private:
    std::filesystem::path path_;
};

}  // namespace platform
