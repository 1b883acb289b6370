#pragma once

#include <cstdint>

namespace Velmar::Http::Receiver {

// Senders write their lengths and times most significant byte first; `width` bytes at any offset.
inline std::uint64_t loadBe(const std::uint8_t* p, int width) {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value = value << 8 | p[i];
    return value;
}

inline void storeBe(std::uint8_t* p, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i, value >>= 8) p[i] = static_cast<std::uint8_t>(value);
}

}  // namespace Velmar::Http::Receiver
