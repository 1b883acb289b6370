#pragma once

#include "platform/net_info.hpp"

#include <string>

namespace center_ui_tests {

// An adapter of a scripted adapter table, its id made from its type and index.
inline platform::NetAdapter scriptedAdapter(platform::IfType type, std::uint32_t index, std::string description, bool up) {
    platform::NetAdapter adapter;
    adapter.luid = platform::makeLuid(type, index);
    adapter.index = index;
    adapter.type = type;
    adapter.description = std::move(description);
    adapter.up = up;
    return adapter;
}

}  // namespace center_ui_tests
