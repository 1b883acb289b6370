#include "platform/firewall.hpp"

#include "core/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::size_t kFieldCount = 11;

// Fields are tab-separated; backslash, tab and newline inside a field are escaped.
std::string escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::vector<std::string> splitLine(const std::string& line) {
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            fields.emplace_back();
        } else if (c == '\\' && i + 1 < line.size()) {
            const char next = line[++i];
            fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::string formatRule(const FirewallRule& rule) {
    return fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}", escape(rule.name), escape(rule.description),
                       escape(rule.application), escape(rule.grouping), static_cast<std::uint32_t>(rule.protocol),
                       escape(rule.local_ports), static_cast<std::uint32_t>(rule.direction),
                       static_cast<std::uint32_t>(rule.action), rule.enabled ? 1 : 0, rule.profiles,
                       escape(rule.remote_addresses));
}

std::optional<FirewallRule> parseRule(const std::string& line) {
    const auto fields = splitLine(line);
    if (fields.size() != kFieldCount) return std::nullopt;
    try {
        FirewallRule rule;
        rule.name = fields[0];
        rule.description = fields[1];
        rule.application = fields[2];
        rule.grouping = fields[3];
        rule.protocol = static_cast<FirewallRule::Protocol>(std::stoul(fields[4]));
        rule.local_ports = fields[5];
        rule.direction = static_cast<FirewallRule::Direction>(std::stoul(fields[6]));
        rule.action = static_cast<FirewallRule::Action>(std::stoul(fields[7]));
        rule.enabled = fields[8] == "1";
        rule.profiles = static_cast<std::uint32_t>(std::stoul(fields[9]));
        rule.remote_addresses = fields[10];
        return rule;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool sameName(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Serialises read-modify-write of the rule file across processes.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

core::Result<std::vector<FirewallRule>> readRules(const std::filesystem::path& path) {
    std::vector<FirewallRule> rules;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        auto rule = parseRule(line);
        if (!rule) return core::makeError(std::errc::illegal_byte_sequence, "firewall rule file " + path.string());
        rules.push_back(std::move(*rule));
    }
    return rules;
}

core::Result<void> writeRules(const std::filesystem::path& path, const std::vector<FirewallRule>& rules) {
    const auto temp = path.string() + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        for (const auto& rule : rules) out << formatRule(rule) << '\n';
        if (!out.flush()) return core::makeError(std::errc::io_error, "write " + temp);
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) return core::Error{ec, "write " + path.string()};
    return core::ok();
}

}  // namespace

Firewall::Firewall(const Root& root) : path_(root.runDir() / "firewall" / "rules") {}

std::shared_ptr<Firewall> Firewall::create(const Root& root) {
    auto firewall = std::make_shared<Firewall>(root);
    core::log::info("firewall", "firewall rules are recorded in {} and not applied to this host", firewall->path_.string());
    return firewall;
}

core::Result<void> Firewall::add(const FirewallRule& rule) {
    if (rule.name.empty()) return core::makeError(std::errc::invalid_argument, "firewall rule without a name");
    if (auto made = ensureDirectory(path_.parent_path()); !made) return made.error();
    FileLock lock(path_.string() + ".lock");
    if (!lock.held()) return core::errnoError("lock firewall rules");
    auto rules = readRules(path_);
    if (!rules) return rules.error();
    rules->push_back(rule);
    return writeRules(path_, *rules);
}

core::Result<void> Firewall::remove(const std::string& name) {
    if (auto made = ensureDirectory(path_.parent_path()); !made) return made.error();
    FileLock lock(path_.string() + ".lock");
    if (!lock.held()) return core::errnoError("lock firewall rules");
    auto rules = readRules(path_);
    if (!rules) return rules.error();
    auto it = std::find_if(rules->begin(), rules->end(), [&](const FirewallRule& rule) { return sameName(rule.name, name); });
    if (it == rules->end()) return core::ok();
    rules->erase(it);
    return writeRules(path_, *rules);
}

core::Result<std::vector<FirewallRule>> Firewall::list() const { return readRules(path_); }

std::string Firewall::describe(const FirewallRule& rule) {
    const char* protocol = rule.protocol == FirewallRule::Protocol::tcp   ? "TCP"
                           : rule.protocol == FirewallRule::Protocol::udp ? "UDP"
                                                                          : "any";
    return fmt::format("{} | {} {} {} ports={} remote={} program={} {}", rule.name,
                       rule.direction == FirewallRule::Direction::in ? "in" : "out",
                       rule.action == FirewallRule::Action::allow ? "allow" : "block", protocol,
                       rule.local_ports.empty() ? "any" : rule.local_ports,
                       rule.remote_addresses.empty() ? "any" : rule.remote_addresses,
                       rule.application.empty() ? "any" : rule.application, rule.enabled ? "enabled" : "disabled");
}

}  // namespace platform
