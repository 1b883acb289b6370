#include "platform/ui/remote_windows.hpp"

#include "core/log.hpp"
#include "platform/local_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::ui {

namespace {

// A request the peer does not finish within this time is dropped; the peer is one of this
// user's own processes, so this only guards the accepting thread against a stuck one.
constexpr int kRequestTimeoutMs = 2000;

// Reads exactly size bytes unless the peer closes, fails or passes the deadline (poll-based).
bool readAll(int fd, std::uint8_t* data, std::size_t size, int timeout_ms) {
    std::size_t done = 0;
    while (done < size) {
        if (timeout_ms >= 0) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, timeout_ms);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
        }
        const ssize_t n = ::recv(fd, data + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool writeReply(int fd, wire::Status status, LResult result, const core::Bytes& payload = {}) {
    std::array<std::uint8_t, wire::kReplySize> header{};
    wire::writeReply(wire::Reply{status, static_cast<std::uint64_t>(result), static_cast<std::uint32_t>(payload.size())},
                     header);
    return writeAll(fd, header.data(), header.size()) && writeAll(fd, payload.data(), payload.size());
}

// One request and its reply; nullopt when the peer could not be reached or answered badly.
std::optional<std::pair<wire::Reply, core::Bytes>> exchange(const std::filesystem::path& socket,
                                                            const wire::Request& request, const core::Bytes& payload,
                                                            int reply_timeout_ms) {
    const auto connected = connectLocalSocket(socket, WhenQueueFull::wait);
    if (!connected) return std::nullopt;
    const int fd = *connected;
    std::array<std::uint8_t, wire::kRequestSize> header{};
    wire::writeRequest(request, header);
    std::optional<std::pair<wire::Reply, core::Bytes>> answer;
    std::array<std::uint8_t, wire::kReplySize> reply_bytes{};
    if (writeAll(fd, header.data(), header.size()) && writeAll(fd, payload.data(), payload.size()) &&
        readAll(fd, reply_bytes.data(), reply_bytes.size(), reply_timeout_ms)) {
        auto reply = wire::readReply(reply_bytes);
        if (reply) {
            core::Bytes reply_payload(reply->payload_size);
            if (readAll(fd, reply_payload.data(), reply_payload.size(), reply_timeout_ms)) {
                answer.emplace(*reply, std::move(reply_payload));
            }
        }
    }
    ::close(fd);
    return answer;
}

std::string socketPrefix() { return std::to_string(::getpid()) + "-"; }

}  // namespace

bool RemoteWindows::crossesProcesses(UINT message, bool sent) {
    if (message == WM_COPYDATA) return sent;
    if (message >= WM_USER) return true;
    switch (message) {
        case WM_NULL:
        case WM_CLOSE:
        case WM_COMMAND:
        case WM_SYSCOMMAND:
        case WM_QUERYENDSESSION:
        case WM_DISPLAYCHANGE:
        case WM_CLIPBOARDUPDATE:
            return true;
        default:
            return false;
    }
}

core::Result<std::unique_ptr<RemoteWindows>> RemoteWindows::create(WindowSystem::Impl& impl, std::filesystem::path dir,
                                                                   std::chrono::milliseconds query_timeout) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return core::Error{ec, "create " + dir.string()};
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) return core::errnoError("lstat " + dir.string());
    // Anyone who can connect can send to the windows: the folder must be this user's alone.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        return core::makeError(std::errc::permission_denied, "windows folder not owned by this user: " + dir.string());
    }
    if ((info.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return core::errnoError("chmod " + dir.string());
    const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) return core::errnoError("eventfd");
    core::log::info("ui", "window sockets in {}", dir.string());
    std::unique_ptr<RemoteWindows> remote(new RemoteWindows(impl, std::move(dir), query_timeout, wake_fd));
    remote->thread_ = std::thread([raw = remote.get()] { raw->acceptLoop(); });
    return remote;
}

RemoteWindows::RemoteWindows(WindowSystem::Impl& impl, std::filesystem::path dir, std::chrono::milliseconds query_timeout,
                             int wake_fd)
    : impl_(impl), dir_(std::move(dir)), query_timeout_(query_timeout), wake_fd_(wake_fd) {}

RemoteWindows::~RemoteWindows() { stop(); }

void RemoteWindows::stop() {
    if (stopping_.exchange(true)) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    for (auto& [hwnd, listener] : listeners_) {
        ::close(listener.fd);
        std::error_code ec;
        std::filesystem::remove(listener.path, ec);
    }
    listeners_.clear();
    for (int fd : to_close_) ::close(fd);
    to_close_.clear();
    ::close(wake_fd_);
}

std::string RemoteWindows::socketName(Hwnd hwnd) {
    char name[32];
    std::snprintf(name, sizeof name, "%08x", hwnd.value);
    return socketPrefix() + name;
}

void RemoteWindows::listen(Hwnd hwnd) {
    const auto path = dir_ / socketName(hwnd);
    ::unlink(path.c_str());  // a leftover of an earlier process with this pid
    const auto listening = listenLocalSocket(path, 16, SOCK_NONBLOCK);
    if (!listening) {
        core::log::warn("ui", "window socket: {}", listening.error().message());
        return;
    }
    const int fd = *listening;
    std::lock_guard lock(mutex_);
    listeners_[hwnd] = Listener{fd, path};
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

void RemoteWindows::unlisten(Hwnd hwnd) {
    std::lock_guard lock(mutex_);
    auto it = listeners_.find(hwnd);
    if (it == listeners_.end()) return;
    ::unlink(it->second.path.c_str());
    // The accepting thread may be polling this descriptor; it closes it itself.
    to_close_.push_back(it->second.fd);
    listeners_.erase(it);
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

void RemoteWindows::acceptLoop() {
    std::vector<pollfd> fds;
    std::vector<Hwnd> owners;
    while (!stopping_) {
        {
            std::lock_guard lock(mutex_);
            for (int fd : to_close_) ::close(fd);
            to_close_.clear();
            fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
            owners.assign(1, Hwnd{});
            for (const auto& [hwnd, listener] : listeners_) {
                fds.push_back(pollfd{listener.fd, POLLIN, 0});
                owners.push_back(hwnd);
            }
        }
        const int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            core::log::error("ui", "window sockets: poll: {}", std::strerror(errno));
            return;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto n = ::read(wake_fd_, &count, sizeof count);
        }
        if (stopping_) return;
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            bool still_listening = false;
            {
                std::lock_guard lock(mutex_);
                auto it = listeners_.find(owners[i]);
                still_listening = it != listeners_.end() && it->second.fd == fds[i].fd;
            }
            if (!still_listening) continue;
            const int connection = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) serve(connection, owners[i]);
        }
    }
}

void RemoteWindows::serve(int connection, Hwnd hwnd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        ::close(connection);
        return;
    }
    const PeerCredentials sender{credentials.pid, credentials.uid, credentials.gid};
    std::array<std::uint8_t, wire::kRequestSize> header{};
    if (!readAll(connection, header.data(), header.size(), kRequestTimeoutMs)) {
        ::close(connection);
        return;
    }
    auto request = wire::readRequest(header);
    if (!request) {
        writeReply(connection, wire::Status::badRequest, 0);
        ::close(connection);
        return;
    }
    core::Bytes payload(request->payload_size);
    if (!readAll(connection, payload.data(), payload.size(), kRequestTimeoutMs)) {
        ::close(connection);
        return;
    }
    auto wparam = static_cast<WParam>(request->wparam);
    auto lparam = static_cast<LParam>(request->lparam);
    // Handles are per process here: a sender's window handle could name one of ours, so the
    // handle parameters of these two messages do not cross.
    if (request->message == WM_COPYDATA) wparam = 0;
    if (request->message == WM_COMMAND) lparam = 0;
    switch (request->kind) {
        case wire::RequestKind::query: {
            wire::WindowIdentity identity;
            bool found = false;
            {
                std::lock_guard lock(impl_.mutex);
                if (const Window* window = impl_.find(hwnd)) {
                    identity = wire::WindowIdentity{toUtf8(window->class_name), toUtf8(window->text)};
                    found = !window->destroying;
                }
            }
            if (found) writeReply(connection, wire::Status::ok, 0, wire::writeIdentity(identity));
            else writeReply(connection, wire::Status::noWindow, 0);
            ::close(connection);
            return;
        }
        case wire::RequestKind::post: {
            if (!crossesProcesses(request->message, false)) {
                writeReply(connection, wire::Status::refused, 0);
            } else {
                const bool posted = impl_.postFromPeer(hwnd, request->message, wparam, lparam, sender);
                writeReply(connection, posted ? wire::Status::ok : wire::Status::noWindow, posted ? 1 : 0);
            }
            ::close(connection);
            return;
        }
        case wire::RequestKind::send: {
            if (!crossesProcesses(request->message, true)) {
                writeReply(connection, wire::Status::refused, 0);
                ::close(connection);
                return;
            }
            auto sent = std::make_shared<SentMessage>();
            sent->hwnd = hwnd;
            sent->message = request->message;
            sent->wparam = wparam;
            sent->lparam = lparam;
            sent->sender = sender;
            if (request->message == WM_COPYDATA) {
                sent->data = std::move(payload);
                sent->copy_data = CopyDataStruct{static_cast<std::uintptr_t>(request->dw_data),
                                                 static_cast<DWORD>(sent->data.size()),
                                                 sent->data.empty() ? nullptr : sent->data.data()};
                sent->lparam = reinterpret_cast<LParam>(&sent->copy_data);
            }
            // The window's thread answers when its procedure returns; this thread goes on accepting.
            sent->on_done = [connection](LResult result) {
                writeReply(connection, wire::Status::ok, result);
                ::close(connection);
            };
            if (!impl_.sendFromPeer(sent)) {
                sent->on_done = nullptr;
                writeReply(connection, wire::Status::noWindow, 0);
                ::close(connection);
            }
            return;
        }
    }
}

LResult RemoteWindows::send(const std::filesystem::path& socket, UINT message, WParam wparam, LParam lparam) {
    if (!crossesProcesses(message, true)) return 0;
    wire::Request request{wire::RequestKind::send, message, 0, static_cast<std::uint64_t>(wparam),
                          static_cast<std::uint64_t>(lparam), 0};
    core::Bytes payload;
    if (message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const CopyDataStruct*>(lparam);
        if (!data || data->cbData > wire::kMaxPayload) return 0;
        const auto* bytes = static_cast<const std::uint8_t*>(data->lpData);
        if (bytes) payload.assign(bytes, bytes + data->cbData);
        request.dw_data = data->dwData;
        request.lparam = 0;  // a pointer means nothing in the other process
        request.payload_size = static_cast<std::uint32_t>(payload.size());
    }
    // SendMessage has no time limit; a receiver that ends closes the socket and the send returns 0.
    const auto answer = exchange(socket, request, payload, -1);
    if (!answer || answer->first.status != wire::Status::ok) return 0;
    return static_cast<LResult>(answer->first.result);
}

bool RemoteWindows::post(const std::filesystem::path& socket, UINT message, WParam wparam, LParam lparam) {
    if (!crossesProcesses(message, false)) return false;
    const wire::Request request{wire::RequestKind::post, message, 0, static_cast<std::uint64_t>(wparam),
                                static_cast<std::uint64_t>(lparam), 0};
    const auto answer = exchange(socket, request, {}, static_cast<int>(query_timeout_.count()));
    return answer && answer->first.status == wire::Status::ok;
}

std::optional<RemoteWindows::Found> RemoteWindows::find(const std::optional<std::wstring>& class_name,
                                                        const std::optional<std::wstring>& title) {
    std::vector<std::filesystem::path> sockets;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
        const auto name = entry.path().filename().string();
        if (name.rfind(socketPrefix(), 0) == 0) continue;  // this process's own windows
        sockets.push_back(entry.path());
    }
    std::sort(sockets.begin(), sockets.end());
    const wire::Request query{wire::RequestKind::query, 0, 0, 0, 0, 0};
    for (const auto& socket : sockets) {
        const auto answer = exchange(socket, query, {}, static_cast<int>(query_timeout_.count()));
        if (!answer) {
            // A socket whose process is gone is a leftover: remove it so nobody asks it again.
            const auto name = socket.filename().string();
            const auto dash = name.find('-');
            const pid_t pid = dash == std::string::npos ? 0 : static_cast<pid_t>(std::atol(name.substr(0, dash).c_str()));
            if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) std::filesystem::remove(socket, ec);
            continue;
        }
        if (answer->first.status != wire::Status::ok) continue;
        auto identity = wire::readIdentity(answer->second);
        if (!identity) continue;
        if (class_name && lowerCase(fromUtf8(identity->class_name)) != *class_name) continue;
        if (title && lowerCase(fromUtf8(identity->title)) != *title) continue;
        return Found{socket, std::move(identity.value())};
    }
    return std::nullopt;
}

}  // namespace platform::ui
