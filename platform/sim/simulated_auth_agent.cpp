#include "platform/sim/simulated_auth_agent.hpp"

#include "core/log.hpp"
#include "platform/local_socket.hpp"
#include "platform/record_file.hpp"

#include <array>
#include <cerrno>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::sim {
namespace {

constexpr const char* kAuthAgentArea = "bluetooth-auth";

std::string_view asText(core::ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// Reads until the peer's end of sending, at most `limit` bytes; nothing on an error, a record too
// long or no data before the deadline.
std::optional<core::Bytes> readToEnd(int fd, std::size_t limit, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    core::Bytes bytes;
    std::array<std::uint8_t, 512> buffer{};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
        if (bytes.size() > limit) return std::nullopt;
    }
}

// A device has a few seconds to send its request once connected.
constexpr std::chrono::seconds kRequestReadTime{5};

}  // namespace

PendingAuthRequests::~PendingAuthRequests() {
    for (auto& [address, waiting] : waiting_) ::close(waiting.connection);
}

void PendingAuthRequests::add(const BluetoothAuthRequest& request, int connection) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = waiting_.try_emplace(request.address, Waiting{request, connection});
    if (!inserted) {
        ::close(it->second.connection);
        it->second = Waiting{request, connection};
    }
}

std::optional<BluetoothAuthRequest> PendingAuthRequests::answer(
    const BluetoothAuthResponse& response, const std::function<void(const BluetoothAuthRequest&)>& before_reply) {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(response.address);
    if (it == waiting_.end()) return std::nullopt;
    if (before_reply) before_reply(it->second.request);
    std::array<std::uint8_t, BluetoothAuthResponse::kSize> bytes{};
    writeBluetoothAuthResponse(response, bytes);
    // A device that gave up waiting only misses its answer.
    (void)sendAllLocal(it->second.connection, asText(bytes));
    ::close(it->second.connection);
    auto request = it->second.request;
    waiting_.erase(it);
    return request;
}

std::filesystem::path authAgentPath(const Root& root) { return root.runDir() / "bluetooth" / "auth"; }

core::Result<std::unique_ptr<SimulatedAuthAgent>> SimulatedAuthAgent::start(const Root& root, BluetoothAuthCallback callback,
                                                                           std::shared_ptr<PendingAuthRequests> pending) {
    const auto path = authAgentPath(root);
    if (auto made = ensureDirectory(path.parent_path()); !made) return made.error();
    auto listener = listenLocalSocket(path, 8);
    if (!listener && listener.error().code == std::errc::address_in_use) {
        // A socket left by a process that ended takes no connects: it is not a registration.
        if (auto probe = connectLocalSocket(path, WhenQueueFull::fail)) {
            ::close(*probe);
            return core::makeError(std::errc::address_in_use, "authentication callback already registered");
        }
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        listener = listenLocalSocket(path, 8);
    }
    if (!listener) return listener.error();
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        auto error = core::errnoError("eventfd");
        ::close(*listener);
        return error;
    }
    return std::unique_ptr<SimulatedAuthAgent>(
        new SimulatedAuthAgent(path, *listener, wake, std::move(callback), std::move(pending)));
}

SimulatedAuthAgent::SimulatedAuthAgent(std::filesystem::path path, int listener, int wake, BluetoothAuthCallback callback,
                                       std::shared_ptr<PendingAuthRequests> pending)
    : path_(std::move(path)), listener_(listener), wake_(wake), callback_(std::move(callback)), pending_(std::move(pending)) {
    thread_ = std::thread([this] { run(); });
}

SimulatedAuthAgent::~SimulatedAuthAgent() {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(listener_);
    ::close(wake_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

void SimulatedAuthAgent::run() {
    for (;;) {
        std::array<pollfd, 2> fds{pollfd{listener_, POLLIN, 0}, pollfd{wake_, POLLIN, 0}};
        const int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) take(connection);
    }
}

void SimulatedAuthAgent::take(int connection) {
    const auto bytes = readToEnd(connection, kBluetoothAuthRequestHeaderSize + kBluetoothAuthRequestMaxName, kRequestReadTime);
    auto request = bytes ? readBluetoothAuthRequest(*bytes) : core::Result<BluetoothAuthRequest>(
                                                                 core::makeError(std::errc::timed_out, "request"));
    if (!request) {
        core::log::warn(kAuthAgentArea, "a pairing request was unreadable: {}", request.error().message());
        ::close(connection);
        return;
    }
    pending_->add(*request, connection);
    if (!callback_(*request)) {
        BluetoothAuthResponse refusal;
        refusal.address = request->address;
        refusal.method = request->method;
        (void)pending_->answer(refusal);
    }
}

core::Result<BluetoothAuthResponse> askForAuthentication(const Root& root, const BluetoothAuthRequest& request,
                                                         std::chrono::milliseconds timeout) {
    auto connection = connectLocalSocket(authAgentPath(root), WhenQueueFull::wait);
    if (!connection) return connection.error();
    const int fd = *connection;
    const auto bytes = writeBluetoothAuthRequest(request);
    if (!sendAllLocal(fd, asText(bytes)) || ::shutdown(fd, SHUT_WR) != 0) {
        auto error = core::errnoError("send pairing request");
        ::close(fd);
        return error;
    }
    const auto answer = readToEnd(fd, BluetoothAuthResponse::kSize, timeout);
    ::close(fd);
    if (!answer) return core::makeError(std::errc::timed_out, "answer to the pairing request");
    return readBluetoothAuthResponse(*answer);
}

}  // namespace platform::sim
