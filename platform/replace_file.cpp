#include "platform/replace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

core::Result<void> replaceFile(const std::filesystem::path& path, std::string_view bytes) {
    const std::string temp = path.string() + ".new";
    mode_t mode = 0644;
    if (struct stat old{}; ::stat(path.c_str(), &old) == 0) mode = old.st_mode & 07777;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return core::errnoError("create " + temp);
    const auto fail = [&](const char* what) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        errno = saved;
        return core::errnoError(what + temp);
    };
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("write ");
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, mode) != 0) return fail("chmod ");
    if (::fsync(fd) != 0) return fail("sync ");
    if (::close(fd) != 0) {
        ::unlink(temp.c_str());
        return core::errnoError("close " + temp);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const auto error = core::errnoError("rename " + temp);
        ::unlink(temp.c_str());
        return error;
    }
    return core::ok();
}

}  // namespace platform
