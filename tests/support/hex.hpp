#pragma once

#include "core/bytes.hpp"

#include <array>
#include <string>

namespace tests {

// Hex text with optional spaces to bytes: byte fixtures are written field by field this way.
inline core::Bytes hex(const std::string& text) {
    core::Bytes out;
    std::string digits;
    for (char c : text)
        if (c != ' ') digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

template <std::size_t N>
core::Bytes bytesOf(const std::array<std::uint8_t, N>& array) {
    return core::Bytes(array.begin(), array.end());
}

}  // namespace tests
