#pragma once

#include <string>
#include <string_view>

namespace core {

// Case folding of protocol tokens (schemes, host names, header names): ASCII letters only, never
// the locale's rules, so a Turkish or Korean locale cannot change how a request is read.
inline void asciiLowerInPlace(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

inline std::string asciiLower(std::string_view text) {
    std::string lower(text);
    asciiLowerInPlace(lower);
    return lower;
}

}  // namespace core
