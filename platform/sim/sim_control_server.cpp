#include "platform/sim/sim_control_server.hpp"

#include "core/log.hpp"
#include "platform/local_socket.hpp"

#include <sstream>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(__linux__, "the control sockets are Unix stream sockets");

namespace platform::sim {
namespace {

constexpr int kLineTimeoutMs = 2000;
constexpr std::size_t kMaxLine = 4096;


}  // namespace

std::vector<std::string> simCommandWords(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

std::string simReplyOk(const std::string& body) { return body.empty() ? "ok\n" : "ok\n" + body; }

std::string simReplyError(const std::string& text) { return "error: " + text + "\n"; }

std::filesystem::path simControlPath(const Root& root, const std::string& name) {
    return root.runDir() / "sim" / (name + ".sock");
}

core::Result<std::unique_ptr<SimControlServer>> SimControlServer::start(const std::filesystem::path& socket_path,
                                                                         Handler handler) {
    if (auto made = ensureDirectory(socket_path.parent_path()); !made) return made.error();
    if (::chmod(socket_path.parent_path().c_str(), 0700) != 0) return core::errnoError("protect " + socket_path.parent_path().string());
    // A socket that still answers belongs to a running instance on the same root; one that does
    // not was left by an instance that ended without cleaning up.
    if (auto probe = connectLocalSocket(socket_path, WhenQueueFull::wait)) {
        ::close(*probe);
        return core::makeError(std::errc::address_in_use, "another instance serves " + socket_path.string());
    }
    ::unlink(socket_path.c_str());
    auto listening = listenLocalSocket(socket_path, 8);
    if (!listening) return listening.error();
    const int fd = *listening;
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        auto error = core::errnoError("eventfd");
        ::close(fd);
        return error;
    }
    return std::unique_ptr<SimControlServer>(new SimControlServer(socket_path, fd, wake, std::move(handler)));
}

SimControlServer::SimControlServer(std::filesystem::path path, int listen_fd, int wake_fd, Handler handler)
    : path_(std::move(path)), listen_fd_(listen_fd), wake_fd_(wake_fd), handler_(std::move(handler)) {
    thread_ = std::thread([this] { run(); });
}

SimControlServer::~SimControlServer() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
    thread_.join();
    ::close(listen_fd_);
    ::close(wake_fd_);
    ::unlink(path_.c_str());
}

void SimControlServer::run() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            core::log::warn("sim", "control socket {} stops: errno {}", path_.string(), errno);
            return;
        }
        if (fds[1].revents != 0) return;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        serve(fd);
        ::close(fd);
    }
}

void SimControlServer::serve(int fd) {
    std::string line;
    char buffer[512];
    while (line.find('\n') == std::string::npos && line.size() < kMaxLine) {
        pollfd in{fd, POLLIN, 0};
        if (::poll(&in, 1, kLineTimeoutMs) <= 0) return;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    line = line.substr(0, line.find('\n'));
    sendAllLocal(fd, handler_(line));
}

core::Result<std::string> sendSimControl(const std::filesystem::path& socket_path, const std::string& line) {
    auto connected = connectLocalSocket(socket_path, WhenQueueFull::wait);
    if (!connected)
        return core::Error{connected.error().code, "connect to " + socket_path.string() + " (is the instance running?)"};
    const int fd = *connected;
    std::string reply;
    if (!sendAllLocal(fd, line + "\n")) {
        auto error = core::errnoError("send to " + socket_path.string());
        ::close(fd);
        return error;
    }
    ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

}  // namespace platform::sim
