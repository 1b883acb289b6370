#include "platform/local_socket.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static_assert(__linux__, "long socket paths are reached through /proc/self/fd");

namespace platform {
namespace {

// The folder of a socket, held open while its address is in use.
class SocketFolder {
public:
    explicit SocketFolder(const std::filesystem::path& path) {
        const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
        fd_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    ~SocketFolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    SocketFolder(const SocketFolder&) = delete;
    SocketFolder& operator=(const SocketFolder&) = delete;

    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

core::Result<sockaddr_un> addressThrough(const SocketFolder& folder, const std::filesystem::path& path) {
    if (folder.fd() < 0) return core::errnoError("open the folder of socket " + path.string());
    const std::string name = path.filename().string();
    const std::string text = "/proc/self/fd/" + std::to_string(folder.fd()) + "/" + name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.empty() || text.size() >= sizeof address.sun_path)
        return core::makeError(std::errc::filename_too_long, "socket name " + path.string());
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

}  // namespace

core::Result<int> listenLocalSocket(const std::filesystem::path& path, int backlog, int extra_type_flags) {
    const SocketFolder folder(path);
    auto address = addressThrough(folder, path);
    if (!address) return address.error();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | extra_type_flags, 0);
    if (fd < 0) return core::errnoError("socket for " + path.string());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 || ::listen(fd, backlog) != 0) {
        auto error = core::errnoError("listen on " + path.string());
        ::close(fd);
        return error;
    }
    return fd;
}

core::Result<int> connectLocalSocket(const std::filesystem::path& path, WhenQueueFull when_full) {
    const SocketFolder folder(path);
    auto address = addressThrough(folder, path);
    if (!address) return address.error();
    // A non-blocking connect of a Unix socket never sleeps: it is done or refused at once.
    const bool fail_when_full = when_full == WhenQueueFull::fail;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (fail_when_full ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return core::errnoError("socket for " + path.string());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        (fail_when_full && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
        auto error = core::errnoError("connect to " + path.string());
        ::close(fd);
        return error;
    }
    return fd;
}

bool sendAllLocal(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace platform
