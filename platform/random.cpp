#include "platform/random.hpp"

#include <cerrno>
#include <sys/random.h>

namespace platform {

core::Result<void> randomBytes(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return core::errnoError("getrandom");
        }
        filled += static_cast<std::size_t>(n);
    }
    return core::ok();
}

core::Result<Uuid> newUuid() {
    Uuid uuid{};
    if (auto filled = randomBytes(uuid); !filled) return filled.error();
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);  // version 4
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return uuid;
}

}  // namespace platform
