#include "core/device.hpp"

#include <fmt/format.h>

namespace core {

std::string addressHex(const RadioAddress& a, bool upper_case) {
    return upper_case ? fmt::format("{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", a[5], a[4], a[3], a[2], a[1], a[0])
                      : fmt::format("{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", a[5], a[4], a[3], a[2], a[1], a[0]);
}

std::string addressText(const RadioAddress& a) {
    return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", a[5], a[4], a[3], a[2], a[1], a[0]);
}

}  // namespace core
