#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tests {

// Path of a program built by this project (VELMAR_BIN_DIR, set by CTest).
std::filesystem::path builtProgram(const std::string& name);
// Path of a language pack the build made; it lies apart from the programs until a launcher
// installs it beside them.
std::filesystem::path builtLanguagePack(const std::string& name);
// Where a picture for people to look at goes: the build's snapshots folder (made when missing).
std::filesystem::path snapshotPath(const std::string& name);

// A program started for a test, with its own environment additions (each replacing the inherited
// entry of its name); its output goes to a file. Started as the leader of a process group of its
// own, it stands as a terminal's foreground job does: signalGroup reaches what it started in
// that group as well, as Ctrl-C at the terminal would.
// The destructor kills and reaps it if it still runs (with its own group, the whole group).
class ChildProcess {
public:
    enum class Group { inherited, own };

    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& extra_env, const std::filesystem::path& output_file,
                 Group group = Group::inherited);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The exit code (or 128 + signal), or nothing when it still runs after the timeout.
    std::optional<int> waitFor(std::chrono::milliseconds timeout);
    void signal(int signal_number);
    // Every process of its group; only for a child started with a group of its own.
    void signalGroup(int signal_number);
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    Group group_ = Group::inherited;
    std::optional<int> exit_code_;
};

// Waits until the predicate holds or the time runs out; true when it held.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        struct timespec pause {0, 10'000'000};
        nanosleep(&pause, nullptr);
    }
    return predicate();
}

}  // namespace tests
