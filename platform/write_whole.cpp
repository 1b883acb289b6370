#include "platform/write_whole.hpp"

#include <cerrno>
#include <unistd.h>

namespace platform {

core::Result<void> writeWhole(int fd, core::ByteView bytes, const std::string& what) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return core::errnoError("write " + what);
        }
        done += static_cast<std::size_t>(n);
    }
    return core::ok();
}

}  // namespace platform
