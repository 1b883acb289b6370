#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Little-endian fields at any offset, no alignment assumed: every record that crosses a
// process or a machine is read and written through these.
namespace core {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using MutableByteView = std::span<std::uint8_t>;

inline std::uint16_t loadLe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t loadLe24(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16);
}
inline std::uint32_t loadLe32(const std::uint8_t* p) {
    return loadLe24(p) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t loadLe48(const std::uint8_t* p) {
    return loadLe32(p) | (static_cast<std::uint64_t>(loadLe16(p + 4)) << 32);
}
inline std::uint64_t loadLe64(const std::uint8_t* p) {
    return loadLe32(p) | (static_cast<std::uint64_t>(loadLe32(p + 4)) << 32);
}

inline void storeLe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void storeLe24(std::uint8_t* p, std::uint32_t v) {
    storeLe16(p, static_cast<std::uint16_t>(v));
    p[2] = static_cast<std::uint8_t>(v >> 16);
}
inline void storeLe32(std::uint8_t* p, std::uint32_t v) {
    storeLe24(p, v);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}
inline void storeLe48(std::uint8_t* p, std::uint64_t v) {
    storeLe32(p, static_cast<std::uint32_t>(v));
    storeLe16(p + 4, static_cast<std::uint16_t>(v >> 32));
}
inline void storeLe64(std::uint8_t* p, std::uint64_t v) {
    storeLe32(p, static_cast<std::uint32_t>(v));
    storeLe32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace core
