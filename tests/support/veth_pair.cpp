#include "tests/support/veth_pair.hpp"

#include "platform/net_info.hpp"
#include "platform/process.hpp"

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace tests {
namespace {

std::atomic<int> next_pair{0};

// The interface index of the device in its namespace, from "N: name@peer: <...>".
core::Result<std::uint32_t> indexOf(const VethPair::End& end) {
    auto line = VethPair::ip({"-n", end.ns, "-o", "link", "show", "dev", end.device});
    if (!line) return line.error();
    const auto colon = line->find(':');
    if (colon == std::string::npos) return core::makeError(std::errc::protocol_error, "ip link: " + *line);
    return static_cast<std::uint32_t>(std::stoul(line->substr(0, colon)));
}

}  // namespace

std::string VethPair::ipProgram() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(path, X_OK) == 0) return path;
    return {};
}

std::string VethPair::unavailableReason() {
    if (::geteuid() != 0) return "network namespaces need root (CI runs these tests as root)";
    if (ipProgram().empty()) return "no ip program (scripts/deps.sh installs iproute2)";
    // ip enters a named namespace with a mount namespace of its own, which needs "/" to be a mount
    // point: a plain chroot is not one, a container's root is. Tried once per test program.
    static const std::string entering = [] {
        const std::string probe = "vp" + std::to_string(::getpid());
        if (auto made = ip({"netns", "add", probe}); !made) return "no network namespace can be made here: " + made.error().message();
        auto entered = ip({"-n", probe, "link", "set", "lo", "up"});
        (void)ip({"netns", "del", probe});
        return entered ? std::string() : "no network namespace can be entered here: " + entered.error().message();
    }();
    return entering;
}

core::Result<std::string> VethPair::ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ipProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto outcome = platform::runProcess(argv, {.timeout = std::chrono::seconds(10)});
    if (!outcome) return outcome.error();
    if (outcome->exit_code != 0) {
        std::string command = "ip";
        for (const auto& arg : args) command += " " + arg;
        return core::makeError(std::errc::io_error, command + ": " + outcome->errors);
    }
    return outcome->output;
}

std::string VethPair::runIn(const std::string& ns, const std::vector<std::string>& words) {
    std::vector<std::string> argv{ipProgram(), "netns", "exec", ns};
    argv.insert(argv.end(), words.begin(), words.end());
    platform::ProcessOptions options;
    options.timeout = std::chrono::seconds(20);
    const auto outcome = platform::runProcess(argv, options);
    return outcome ? outcome->output + outcome->errors : "not run: " + outcome.error().message();
}

core::Result<std::unique_ptr<VethPair>> VethPair::create() {
    if (const auto reason = unavailableReason(); !reason.empty()) return core::makeError(std::errc::permission_denied, reason);
    const int number = next_pair++;
    const std::string tag = "vm" + std::to_string(::getpid()) + "x" + std::to_string(number);
    const auto subnet = static_cast<std::uint8_t>(number % 250);
    std::unique_ptr<VethPair> pair(new VethPair);
    pair->server_ = {tag + "s", tag + "s", {10, 77, subnet, 1}, "10.77." + std::to_string(subnet) + ".1", 0};
    pair->client_ = {tag + "c", tag + "c", {10, 77, subnet, 2}, "10.77." + std::to_string(subnet) + ".2", 0};
    for (const End* end : {&pair->server_, &pair->client_})
        if (auto made = ip({"netns", "add", end->ns}); !made) return made.error();
    if (auto made = ip({"link", "add", "name", pair->server_.device, "netns", pair->server_.ns, "type", "veth", "peer",
                        "name", pair->client_.device, "netns", pair->client_.ns});
        !made)
        return made.error();
    for (End* end : {&pair->server_, &pair->client_}) {
        for (const std::vector<std::string>& step :
             {std::vector<std::string>{"-n", end->ns, "link", "set", "lo", "up"},
              {"-n", end->ns, "addr", "add", end->ipv4_text + "/24", "dev", end->device},
              {"-n", end->ns, "link", "set", end->device, "up"}})
            if (auto done = ip(step); !done) return done.error();
        auto index = indexOf(*end);
        if (!index) return index.error();
        end->luid = platform::makeLuid(platform::IfType::ethernet, *index);
    }
    return pair;
}

VethPair::~VethPair() {
    // Removing a namespace removes its end of the pair, and with it the other end.
    for (const End* end : {&server_, &client_})
        if (!end->ns.empty()) (void)ip({"netns", "del", end->ns});
}

}  // namespace tests
