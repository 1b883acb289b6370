// velmar-sim event create|set|reset|wait: the named events of an instance, as the launcher and
// the desktop program see them.
#include "platform/event.hpp"
#include "tools/velmar-sim/sim_command.hpp"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace velmar_sim {
namespace {

volatile std::sig_atomic_t stop_requested = 0;

void onStopSignal(int) { stop_requested = 1; }

std::filesystem::path eventsDir(const platform::Root& root) { return root.runDir() / "events"; }

// Creates the events and holds them (a named event lives while a process holds it) until
// SIGINT or SIGTERM. Options: --auto (automatic reset), --set (initially set), --users (any
// local user may open them).
int createAndHold(const Args& args, const platform::Root& root) {
    auto reset = platform::Event::Reset::manual;
    bool initially_set = false;
    auto access = platform::Event::Access::owner;
    std::vector<std::string> names;
    for (const auto& arg : args) {
        if (arg == "--auto") reset = platform::Event::Reset::automatic;
        else if (arg == "--set") initially_set = true;
        else if (arg == "--users") access = platform::Event::Access::localUsers;
        else names.push_back(arg);
    }
    if (names.empty()) return 2;
    std::vector<std::shared_ptr<platform::Event>> held;
    for (const auto& name : names) {
        auto event = platform::Event::createNamed(eventsDir(root), name, reset, initially_set, access);
        if (!event) {
            std::fprintf(stderr, "velmar-sim: %s\n", event.error().message().c_str());
            return 1;
        }
        held.push_back(*event);
    }
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    std::printf("ready\n");
    std::fflush(stdout);
    while (!stop_requested) {
        struct timespec pause {0, 100'000'000};
        nanosleep(&pause, nullptr);
    }
    return 0;
}

int run(const Args& args, const platform::Root& root) {
    if (args.size() < 2) return 2;
    const std::string& verb = args[0];
    if (verb == "create") return createAndHold(Args(args.begin() + 1, args.end()), root);
    auto event = platform::Event::openNamed(eventsDir(root), args[1]);
    if (!event) {
        std::fprintf(stderr, "velmar-sim: %s\n", event.error().message().c_str());
        return 1;
    }
    if (verb == "set") {
        (*event)->set();
        return 0;
    }
    if (verb == "reset") {
        (*event)->reset();
        return 0;
    }
    if (verb == "wait") {
        const long timeout_ms = args.size() >= 3 ? std::stol(args[2]) : 10000;
        return (*event)->waitFor(std::chrono::milliseconds(timeout_ms)) ? 0 : 1;
    }
    return 2;
}

const SimCommandRegistration registration({"event",
                                           "  event create NAME... [--auto] [--set] [--users]   create and hold until SIGINT/SIGTERM\n"
                                           "  event set|reset NAME\n"
                                           "  event wait NAME [TIMEOUT_MS]   exit 0 when set, 1 on time-out",
                                           run});

}  // namespace
}  // namespace velmar_sim
