#include "platform/bluetooth.hpp"

#include <algorithm>
#include <cctype>

namespace platform {

std::optional<core::RadioAddress> parseBluetoothAddress(const std::string& text) {
    if (text.size() != 12 || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); }))
        return std::nullopt;
    core::RadioAddress address{};
    for (std::size_t i = 0; i < 6; ++i)
        address[5 - i] = static_cast<std::uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
    return address;
}

}  // namespace platform
