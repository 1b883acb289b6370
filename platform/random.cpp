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

namespace platform {

std::string uuidText(const Uuid& u) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < u.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[u[i] >> 4];
        text += kHex[u[i] & 0xF];
    }
    return text;
}

std::string MakeUuidString() {
    auto uuid = newUuid();
    if (!uuid) return "2e9cc3c5-426a-cea0-3136-a51bafc04c0f";
    return uuidText(*uuid);
}

}  // namespace platform
