// velmar-sim service: the simulated service control manager of an instance.
#include "platform/services.hpp"
#include "tools/velmar-sim/sim_command.hpp"

#include <cstdio>

namespace velmar_sim {
namespace {

int fail(const core::Error& error) {
    std::fprintf(stderr, "velmar-sim: %s\n", error.message().c_str());
    return 1;
}

const char* startName(platform::Services::StartType type) {
    switch (type) {
        case platform::Services::StartType::automatic: return "auto";
        case platform::Services::StartType::disabled: return "disabled";
        default: return "demand";
    }
}

int run(const Args& args, const platform::Root& root) {
    platform::Services services(root);
    if (args.size() == 2 && args[0] == "status") {
        auto status = services.status(args[1]);
        if (!status) return fail(status.error());
        std::printf("%s %s\n", status->state == platform::Services::State::running ? "running" : "stopped",
                    startName(status->start_type));
        return 0;
    }
    // set NAME running|stopped [auto|demand|disabled]: installs the service in that state.
    if ((args.size() == 3 || args.size() == 4) && args[0] == "set" && (args[2] == "running" || args[2] == "stopped")) {
        platform::Services::Status status;
        status.state = args[2] == "running" ? platform::Services::State::running : platform::Services::State::stopped;
        if (args.size() == 4) {
            if (args[3] == "auto") status.start_type = platform::Services::StartType::automatic;
            else if (args[3] == "disabled") status.start_type = platform::Services::StartType::disabled;
            else if (args[3] != "demand") return 2;
        }
        auto done = services.install(args[1], status);
        return done ? 0 : fail(done.error());
    }
    return 2;
}

const SimCommandRegistration registration({"service",
                                           "  service status NAME\n"
                                           "  service set NAME running|stopped [auto|demand|disabled]",
                                           run});

}  // namespace
}  // namespace velmar_sim
