#include "center/core/instance_mutex.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Velmar::Center {
namespace {

std::filesystem::path mutexPath(const platform::Root& root, const std::string& name) {
    return root.runDir() / "mutexes" / name;
}

}  // namespace

core::Result<std::unique_ptr<InstanceMutex>> InstanceMutex::create(const platform::Root& root, const std::string& name) {
    const auto path = mutexPath(root, name);
    if (auto made = platform::ensureDirectory(path.parent_path()); !made) return made.error();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return core::errnoError("open mutex " + name);
    // The lock goes with its holder's last descriptor, so a crashed holder leaves no mutex behind.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return core::makeError(std::errc::file_exists, "mutex " + name + " is held");
        return core::Error{std::error_code(error, std::generic_category()), "lock mutex " + name};
    }
    return std::unique_ptr<InstanceMutex>(new InstanceMutex(fd));
}

InstanceMutex::~InstanceMutex() { ::close(fd_); }

}  // namespace Velmar::Center
