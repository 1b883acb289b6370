#include "platform/pipe.hpp"

#include "platform/local_socket.hpp"

#include <asio/error.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(__linux__, "pipes are built on AF_UNIX sockets with SO_PEERCRED");

namespace platform {
namespace {

constexpr const char* kPipePrefix = "\\\\.\\pipe\\";

std::filesystem::path socketPath(const std::filesystem::path& dir) { return dir / "socket"; }

}  // namespace

core::Result<std::filesystem::path> pipeDir(const Root& root, const std::string& pipe_name) {
    std::string name = pipe_name;
    if (name.rfind(kPipePrefix, 0) == 0) name.erase(0, std::char_traits<char>::length(kPipePrefix));
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return core::makeError(std::errc::invalid_argument, "pipe name '" + pipe_name + "'");
    for (char& c : name)
        if (c == '\\') c = '#';
    return root.runDir() / "pipe" / name;
}

PipeListener::PipeListener(asio::local::stream_protocol::acceptor acceptor, std::filesystem::path socket_path,
                           int lock_fd)
    : acceptor_(std::move(acceptor)), socket_path_(std::move(socket_path)), lock_fd_(lock_fd) {}

PipeListener::~PipeListener() { removeInstance(); }

core::Result<std::unique_ptr<PipeListener>> PipeListener::create(const asio::any_io_executor& executor,
                                                                  const Root& root, const std::string& pipe_name,
                                                                  uid_t owner) {
    auto dir = pipeDir(root, pipe_name);
    if (!dir) return dir.error();
    if (auto made = ensureDirectory(dir->parent_path()); !made) return made.error();
    if (::mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) return core::errnoError("create " + dir->string());
    if (::geteuid() == 0 && owner != 0 && ::chown(dir->c_str(), owner, static_cast<gid_t>(-1)) != 0)
        return core::errnoError("hand " + dir->string() + " to its user");
    if (::chmod(dir->c_str(), 0700) != 0) return core::errnoError("protect " + dir->string());

    const auto lock_path = *dir / "instance.lock";
    const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return core::errnoError("open " + lock_path.string());
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock_fd);
        return core::makeError(std::errc::device_or_resource_busy, "pipe " + pipe_name + " is in use");
    }

    const auto path = socketPath(*dir);
    ::unlink(path.c_str());  // left behind by an instance that ended without cleaning up
    // No queue of waiting clients: while one client waits to be accepted, the next one's connect
    // fails at once instead of entering a queue that the accept then drops.
    auto listening = listenLocalSocket(path, 0);
    if (!listening) {
        ::close(lock_fd);
        return listening.error();
    }
    asio::local::stream_protocol::acceptor acceptor(executor);
    std::error_code ec;
    acceptor.assign(asio::local::stream_protocol(), *listening, ec);
    if (ec) {
        ::close(*listening);
        ::close(lock_fd);
        return core::Error{ec, "listen on " + path.string()};
    }
    return std::unique_ptr<PipeListener>(new PipeListener(std::move(acceptor), path, lock_fd));
}

void PipeListener::asyncAccept(std::function<void(std::error_code, PipeStream)> handler) {
    acceptor_.async_wait(asio::socket_base::wait_read, [this, handler = std::move(handler)](std::error_code ec) {
        if (ec) {
            handler(ec, PipeStream(acceptor_.get_executor()));
            return;
        }
        onClientWaiting(handler);
    });
}

void PipeListener::onClientWaiting(const std::function<void(std::error_code, PipeStream)>& handler) {
    PipeStream stream(acceptor_.get_executor());
    // The one instance is taken: a listening socket shut down for reading refuses every later
    // connect (ECONNREFUSED) yet still hands out the client already waiting.
    ::shutdown(acceptor_.native_handle(), SHUT_RD);
    const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        handler(std::error_code(errno, std::system_category()), std::move(stream));
        return;
    }
    std::error_code ec;
    stream.assign(asio::local::stream_protocol(), fd, ec);
    if (ec) ::close(fd);
    handler(ec, std::move(stream));
}

void PipeListener::cancel() {
    std::error_code ignored;
    acceptor_.cancel(ignored);
}

void PipeListener::removeInstance() {
    std::error_code ignored;
    if (acceptor_.is_open()) {
        acceptor_.close(ignored);
        ::unlink(socket_path_.c_str());
    }
    if (lock_fd_ >= 0) {
        ::close(lock_fd_);
        lock_fd_ = -1;
    }
}

core::Result<PipePeer> pipePeer(PipeStream& stream) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    static_assert(sizeof(ucred) == 12);
    if (::getsockopt(stream.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return core::errnoError("SO_PEERCRED");
    return PipePeer{credentials.uid, credentials.pid};
}

core::Result<PipeStream> connectPipe(const asio::any_io_executor& executor, const Root& root,
                                     const std::string& pipe_name) {
    auto dir = pipeDir(root, pipe_name);
    if (!dir) return dir.error();
    auto connected = connectLocalSocket(socketPath(*dir), WhenQueueFull::fail);
    if (!connected) {
        const auto& code = connected.error().code;
        // A client already waits for the one instance, or the instance is taken: ERROR_PIPE_BUSY.
        if (code == std::errc::resource_unavailable_try_again || code == std::errc::connection_refused)
            return core::makeError(std::errc::device_or_resource_busy, "pipe " + pipe_name + " is busy");
        return core::Error{code, "connect to pipe " + pipe_name};
    }
    PipeStream stream(executor);
    std::error_code ec;
    stream.assign(asio::local::stream_protocol(), *connected, ec);
    if (ec) {
        ::close(*connected);
        return core::Error{ec, "connect to pipe " + pipe_name};
    }
    return stream;
}

}  // namespace platform
