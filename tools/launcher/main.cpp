// velmar-launch: starts VelmarUniverse in worker mode the way the system's outside launcher does.
// It creates the exit event, the control event and its '+' twin, starts the worker with -x, -c and
// -p, reports the control events, and on Ctrl-C (or SIGTERM, or a hang-up) sets the exit event and
// waits for the worker to end. Its exit code is the worker's.
// With --center it also installs the desktop program as the installer leaves it (its Run value, the
// companion service and the language pack of the user's language beside it) and starts
// VelmarCenter beside the worker; the stop ends it first.
// With --helper it starts the user-session helper beside the worker (-q with its quit event, -c
// with the worker's helper pipe name); the stop sets the helper's quit event with the worker's
// exit event and waits for both.
#include "core/log.hpp"
#include "platform/event.hpp"
#include "platform/random.hpp"
#include "platform/registry.hpp"
#include "platform/root.hpp"
#include "platform/services.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

std::filesystem::path besideSelf(const char* argv0, const char* name) {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) self = argv0;
    return self.parent_path() / name;
}

// Each program gets a process group of its own: Ctrl-C at the terminal signals the whole
// foreground group, and a program ended by that signal skips its clean-up (its events and pipe
// sockets stay behind). The launcher alone hears the terminal and ends them in order.
pid_t spawn(std::vector<std::string> args) {
    std::vector<char*> argv_out;
    for (auto& arg : args) argv_out.push_back(arg.data());
    argv_out.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = 0;
    const int rc = posix_spawn(&child, args.front().c_str(), nullptr, &attributes, argv_out.data(), environ);
    posix_spawnattr_destroy(&attributes);
    return rc == 0 ? child : -1;
}

// -1 as a process status is 255: the exit code as the program returned it.
int exitCodeOf(int status) {
    return WIFEXITED(status) ? static_cast<signed char>(WEXITSTATUS(status)) : 128 + WTERMSIG(status);
}

// The desktop program starts only where it finds itself installed.
bool installCenter(const platform::Root& root, const std::filesystem::path& center) {
    const platform::Registry registry(root.registryDir());
    auto run = registry.create(platform::Registry::Hive::localMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
    if (!run || !run->setString("Velmar Center", center.string())) return false;
    return static_cast<bool>(platform::Services(root).install(
        "VelmarServ", {platform::Services::State::running, platform::Services::StartType::automatic}));
}

// The language of the user's messages: LC_ALL, LC_MESSAGES, LANG, the first one set.
std::string userLanguage() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
    return {};
}

// The desktop program takes the first language pack it finds beside itself, Korean first, whatever
// the user's language: which one lies there is the installer's choice. The build keeps the packs
// apart, in languages/ beside bin/; the pack goes beside the program for a Korean user, and one an
// earlier start left there goes for anyone else.
void installLanguagePack(const std::filesystem::path& center, const std::string& language) {
    const std::string name = "VelmarCenterKO.pack";
    const auto installed = center.parent_path() / name;
    std::error_code ec;
    if (language.rfind("ko", 0) == 0) {
        const auto pack = center.parent_path().parent_path() / "languages" / name;
        std::filesystem::copy_file(pack, installed, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) core::log::error("launcher", "cannot install {}: {}", pack.string(), ec.message());
        else core::log::info("launcher", "installed the Korean language pack");
    } else if (std::filesystem::remove(installed, ec)) {
        core::log::info("launcher", "removed the Korean language pack of an earlier start");
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path program = besideSelf(argv[0], "VelmarUniverse");
    bool with_center = false;
    bool with_helper = false;
    std::string language = userLanguage();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--program" && i + 1 < argc) {
            program = argv[++i];
        } else if (arg == "--center") {
            with_center = true;
        } else if (arg == "--helper") {
            with_helper = true;
        } else if (arg == "--language" && i + 1 < argc) {
            language = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: velmar-launch [--program PATH] [--center [--language ko]] [--helper]   (root: VELMAR_ROOT;\n"
                         "       the language is the user's, from LC_ALL, LC_MESSAGES or LANG, unless given)\n");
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
    const std::string quit_name = "VelmarHelperQuit-" + id;

    using platform::Event;
    auto exit_event = Event::createNamed(events_dir, exit_name, Event::Reset::manual, false, Event::Access::owner);
    auto control = Event::createNamed(events_dir, control_name, Event::Reset::manual, false, Event::Access::owner);
    auto twin = Event::createNamed(events_dir, twin_name, Event::Reset::manual, false, Event::Access::owner);
    auto quit = Event::createNamed(events_dir, quit_name, Event::Reset::manual, false, Event::Access::owner);
    for (const auto* made : {&exit_event, &control, &twin, &quit}) {
        if (!*made) {
            core::log::error("launcher", "{}", made->error().message());
            return 1;
        }
    }

    // A closed terminal hangs up the launcher only, its programs being in groups of their own.
    for (const int stop_signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(stop_signal, onStopSignal);

    const pid_t child = spawn({program.string(), "-x", exit_name, "-c", control_name, "-p", pipe_name});
    if (child < 0) {
        core::log::error("launcher", "cannot start {}", program.string());
        return 1;
    }
    core::log::info("launcher", "started {} (pid {}) with root {}", program.filename().string(), child,
                    root.dir().string());
    pid_t helper = -1;
    if (with_helper) {
        if ((helper = spawn({program.string(), "-q", quit_name, "-c", pipe_name})) < 0)
            core::log::error("launcher", "cannot start the user-session helper");
        else
            core::log::info("launcher", "started the user-session helper (pid {})", helper);
    }
    // The helper ends on its quit event; its exit code is reported, the worker's is returned.
    auto endHelper = [&] {
        if (helper <= 0) return;
        (*quit)->set();
        int status = 0;
        ::waitpid(helper, &status, 0);
        core::log::info("launcher", "the user-session helper ended with exit code {}", exitCodeOf(status));
        helper = -1;
    };
    pid_t center = -1;
    if (with_center) {
        const auto center_program = besideSelf(argv[0], "VelmarCenter");
        installLanguagePack(center_program, language);
        if (!installCenter(root, center_program)) core::log::error("launcher", "cannot install the desktop program");
        else if ((center = spawn({center_program.string()})) < 0) core::log::error("launcher", "cannot start {}", center_program.string());
        else core::log::info("launcher", "started VelmarCenter (pid {})", center);
    }

    bool exit_sent = false;
    for (;;) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            if (center > 0) {
                ::kill(center, SIGTERM);
                ::waitpid(center, nullptr, 0);
            }
            endHelper();
            core::log::info("launcher", "worker ended with exit code {}", exitCodeOf(status));
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (stop_requested && !exit_sent) {
            if (center > 0) {
                core::log::info("launcher", "ending VelmarCenter");
                ::kill(center, SIGTERM);
                ::waitpid(center, nullptr, 0);
                center = -1;
            }
            core::log::info("launcher", "setting the exit event");
            (*exit_event)->set();
            if (helper > 0) (*quit)->set();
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
