#include "platform/process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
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

}  // namespace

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
