#include "tests/support/child_process.hpp"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tests {

std::filesystem::path builtProgram(const std::string& name) {
    const char* dir = std::getenv("VELMAR_BIN_DIR");
    return std::filesystem::path(dir != nullptr ? dir : ".") / name;
}

std::filesystem::path builtLanguagePack(const std::string& name) {
    return builtProgram(".").parent_path().parent_path() / "languages" / name;
}

std::filesystem::path snapshotPath(const std::string& name) {
    const auto dir = builtProgram(".").parent_path().parent_path() / "snapshots";
    std::filesystem::create_directories(dir);
    return dir / name;
}

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& extra_env, const std::filesystem::path& output_file,
                           Group group)
    : group_(group) {
    std::vector<std::string> argv_storage{program.string()};
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_storage) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // An addition replaces the inherited entry of its name: getenv would find the first one.
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env_storage;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (std::none_of(extra_env.begin(), extra_env.end(), [&](const std::string& extra) { return nameOf(extra) == nameOf(entry); }))
            env_storage.push_back(entry);
    }
    env_storage.insert(env_storage.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& entry : env_storage) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (group_ == Group::own) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + program.string());
}

ChildProcess::~ChildProcess() {
    if (exit_code_ || pid_ <= 0) return;
    // Until it is reaped, its pid names its group: nobody else's can be hit.
    ::kill(group_ == Group::own ? -pid_ : pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
    if (exit_code_) return exit_code_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exit_code_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        struct timespec pause {0, 5'000'000};
        nanosleep(&pause, nullptr);
    }
}

void ChildProcess::signal(int signal_number) {
    if (!exit_code_) ::kill(pid_, signal_number);
}

void ChildProcess::signalGroup(int signal_number) {
    if (!exit_code_ && group_ == Group::own) ::kill(-pid_, signal_number);
}

}  // namespace tests
