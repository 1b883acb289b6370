// velmar-launch: starts VelmarUniverse in worker mode the way the system's outside launcher does.
// It creates the exit event, the control event and its '+' twin, starts the worker with -x, -c and
// -p, reports the control events, and on Ctrl-C (or SIGTERM) sets the exit event and waits for the
// worker to end. Its exit code is the worker's.
#include "core/log.hpp"
#include "platform/event.hpp"
#include "platform/random.hpp"
#include "platform/root.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void onStopSignal(int) { stop_requested = 1; }

std::filesystem::path defaultProgram(const char* argv0) {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) self = argv0;
    return self.parent_path() / "VelmarUniverse";
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path program = defaultProgram(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--program" && i + 1 < argc) {
            program = argv[++i];
        } else {
            std::fprintf(stderr, "usage: velmar-launch [--program PATH]   (root: VELMAR_ROOT)\n");
            return 2;
        }
    }

    const auto root = platform::Root::fromEnvironment();
    const auto events_dir = root.runDir() / "events";
    const std::string id = platform::MakeUuidString();
    const std::string exit_name = "VelmarExit-" + id;
    const std::string control_name = "VelmarControl-" + id;
    std::string twin_name = control_name;
    std::replace(twin_name.begin(), twin_name.end(), '-', '+');
    const std::string pipe_name = "VelmarHelper-" + id;

    using platform::Event;
    auto exit_event = Event::createNamed(events_dir, exit_name, Event::Reset::manual, false, Event::Access::owner);
    auto control = Event::createNamed(events_dir, control_name, Event::Reset::manual, false, Event::Access::owner);
    auto twin = Event::createNamed(events_dir, twin_name, Event::Reset::manual, false, Event::Access::owner);
    for (const auto* made : {&exit_event, &control, &twin}) {
        if (!*made) {
            core::log::error("launcher", "{}", made->error().message());
            return 1;
        }
    }

    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);

    std::vector<std::string> args{program.string(), "-x", exit_name, "-c", control_name, "-p", pipe_name};
    std::vector<char*> argv_out;
    for (auto& arg : args) argv_out.push_back(arg.data());
    argv_out.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv_out.data(), environ) != 0) {
        core::log::error("launcher", "cannot start {}", program.string());
        return 1;
    }
    core::log::info("launcher", "started {} (pid {}) with root {}", program.filename().string(), child,
                    root.dir().string());

    bool exit_sent = false;
    for (;;) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            const int code = WIFEXITED(status) ? static_cast<signed char>(WEXITSTATUS(status)) : 128 + WTERMSIG(status);
            core::log::info("launcher", "worker ended with exit code {}", code);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (stop_requested && !exit_sent) {
            core::log::info("launcher", "setting the exit event");
            (*exit_event)->set();
            exit_sent = true;
        }
        // The secure desktop took or gave back the input; each is taken, so the next shows too.
        if ((*control)->isSet()) {
            (*control)->reset();
            core::log::info("launcher", "the secure desktop has the input");
        }
        if ((*twin)->isSet()) {
            (*twin)->reset();
            core::log::info("launcher", "the secure desktop gave the input back");
        }
        struct timespec pause {0, 50'000'000};
        nanosleep(&pause, nullptr);
    }
}
