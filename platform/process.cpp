#include "platform/process.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

#ifndef __linux__
static_assert(false, "the process runner uses Linux calls (pidfd, closefrom in posix_spawn)");
#endif

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Channel {
    Fd parent;
    Fd child;
};

core::Result<Channel> makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return core::errnoError("pipe2");
    Channel channel{Fd(fds[0]), Fd(fds[1])};
    ::fcntl(channel.parent.get(), F_SETFL, O_NONBLOCK);
    return channel;
}

// A socket rather than a pipe, so a child that leaves before reading its input costs us an EPIPE
// from send(MSG_NOSIGNAL) instead of a SIGPIPE that would end the whole program.
core::Result<Channel> makeInputSocket() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return core::errnoError("socketpair");
    Channel channel{Fd(fds[0]), Fd(fds[1])};
    ::fcntl(channel.parent.get(), F_SETFL, O_NONBLOCK);
    ::shutdown(channel.parent.get(), SHUT_RD);
    return channel;
}

class FileActions {
public:
    FileActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Reads what is there; false at end-of-file or on a hard error.
bool drain(int fd, std::string& into) {
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// The native file a command line's program names, or nothing when it is not one we may run.
std::optional<std::filesystem::path> findProgram(const Root& root, std::string name) {
    if (name.empty()) return std::nullopt;
    if (name.front() == '/') return std::filesystem::path(name);
    std::replace(name.begin(), name.end(), '/', '\\');
    std::filesystem::path native;
    std::string_view rest;
    constexpr std::string_view kWindowsFolder = "C:\\Windows\\";
    if (name.find('\\') == std::string::npos) {
        if (name.find('.') == std::string::npos) name += ".exe";
        native = root.system32Dir();
        rest = name;
    } else if (name.size() > kWindowsFolder.size() &&
               equalsIgnoringCase(std::string_view(name).substr(0, kWindowsFolder.size()), kWindowsFolder)) {
        native = root.dir() / "Windows";
        rest = std::string_view(name).substr(kWindowsFolder.size());
    } else {
        return std::nullopt;
    }
    // Each part is a name inside the folder above it: none may climb out of the root.
    while (!rest.empty()) {
        const auto end = rest.find('\\');
        const auto part = rest.substr(0, end);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") native /= std::string(part);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return native;
}

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view line) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    std::string program;
    for (bool quoted = false; at < line.size() && (quoted || !isBlank(line[at])); ++at) {
        if (line[at] == '"') quoted = !quoted;
        else program += line[at];
    }
    parts.push_back(std::move(program));
    for (;;) {
        while (at < line.size() && isBlank(line[at])) ++at;
        if (at >= line.size()) break;
        std::string argument;
        bool quoted = false;
        while (at < line.size() && (quoted || !isBlank(line[at]))) {
            std::size_t backslashes = 0;
            while (at < line.size() && line[at] == '\\') {
                ++backslashes;
                ++at;
            }
            if (at < line.size() && line[at] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument += '"';
                    ++at;
                } else if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
                    argument += '"';
                    at += 2;
                } else {
                    quoted = !quoted;
                    ++at;
                }
                continue;
            }
            argument.append(backslashes, '\\');
            if (at < line.size() && (quoted || !isBlank(line[at]))) argument += line[at++];
        }
        parts.push_back(std::move(argument));
    }
    return parts;
}

core::Result<int> startProcess(const Root& root, std::string_view command_line) {
    auto argv = splitCommandLine(command_line);
    const auto program = findProgram(root, argv.front());
    if (!program) return core::makeError(std::errc::no_such_file_or_directory, "start " + argv.front());
    argv.front() = program->string();
    return startDetached(std::move(argv));
}

core::Result<int> startDetached(std::vector<std::string> argv) {
    if (argv.empty() || argv.front().empty()) return core::makeError(std::errc::invalid_argument, "start without a program");
    FileActions actions;
    for (int fd = 0; fd < 3; ++fd) ::posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", O_RDWR, 0);
    ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    // The desktop program blocks its stop signals in every thread; the child must not inherit that.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (auto& argument : argv) args.push_back(argument.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv.front().c_str(), actions.get(), &attributes, args.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    if (rc != 0) return core::Error{std::error_code(rc, std::system_category()), "start " + argv.front()};
    // Nobody waits for the program, so a thread of its own takes its exit status when it ends.
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the program still runs; only its exit status stays until we end.
    }
    return static_cast<int>(pid);
}

core::Result<ProcessOutcome> runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    if (argv.empty()) return core::makeError(std::errc::invalid_argument, "run process: no program");

    std::string program = argv.front();
    // A relative path with a folder in it would otherwise be looked up from the child's new
    // working folder.
    if (program.find('/') != std::string::npos && program.front() != '/')
        program = std::filesystem::absolute(program).string();

    auto out = makePipe();
    if (!out) return out.error();
    auto err = makePipe();
    if (!err) return err.error();
    std::optional<Channel> in;
    if (options.input) {
        auto socket = makeInputSocket();
        if (!socket) return socket.error();
        in = std::move(*socket);
    }

    FileActions actions;
    if (in)
        ::posix_spawn_file_actions_adddup2(actions.get(), in->child.get(), 0);
    else
        ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), out->child.get(), 1);
    ::posix_spawn_file_actions_adddup2(actions.get(), err->child.get(), 2);
    ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    if (!options.cwd.empty()) ::posix_spawn_file_actions_addchdir_np(actions.get(), options.cwd.c_str());

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    args.push_back(program.data());
    for (std::size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    if (const int rc = ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, args.data(), environ); rc != 0)
        return core::Error{std::error_code(rc, std::system_category()), "start " + argv.front()};
    out->child.reset();
    err->child.reset();
    if (in) in->child.reset();

    // A pidfd tells when the child ends even while something else still holds its pipes open.
    Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    ProcessOutcome outcome;
    const std::string& input = options.input ? *options.input : std::string();
    std::size_t written = 0;
    const auto deadline = options.timeout ? std::optional(std::chrono::steady_clock::now() + *options.timeout)
                                          : std::nullopt;
    bool child_done = false;
    while (out->parent.valid() || err->parent.valid()) {
        pollfd fds[4] = {
            {out->parent.valid() ? out->parent.get() : -1, POLLIN, 0},
            {err->parent.valid() ? err->parent.get() : -1, POLLIN, 0},
            {in && in->parent.valid() ? in->parent.get() : -1, POLLOUT, 0},
            {exited.get(), POLLIN, 0},
        };
        int wait_ms = -1;
        if (deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            wait_ms = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
        const int ready = ::poll(fds, 4, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) {
            outcome.timed_out = true;
            break;
        }
        if (fds[0].revents != 0 && !drain(out->parent.get(), outcome.output)) out->parent.reset();
        if (fds[1].revents != 0 && !drain(err->parent.get(), outcome.errors)) err->parent.reset();
        if (fds[2].revents != 0) {
            while (written < input.size()) {
                const ssize_t n = ::send(in->parent.get(), input.data() + written, input.size() - written,
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    written += static_cast<std::size_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                written = input.size();  // the child closed its input: the rest is not wanted
            }
            if (written >= input.size()) in->parent.reset();
        }
        if (fds[3].revents != 0) {
            child_done = true;
            break;
        }
    }
    // Once the child has ended its output is all in the pipes, even when a grandchild still
    // holds them open.
    if (child_done) {
        if (out->parent.valid()) drain(out->parent.get(), outcome.output);
        if (err->parent.valid()) drain(err->parent.get(), outcome.errors);
    }
    if (in) in->parent.reset();
    if (outcome.timed_out) ::kill(pid, SIGKILL);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.exit_code = exitCodeOf(status);
    return outcome;
}

}  // namespace platform
