#include "platform/ui/wide_text.hpp"

#include "core/utf16.hpp"

namespace platform::ui {

std::wstring widen(std::string_view s) {
    std::wstring out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size() + (extra == 0 ? 1 : 0)) {
            out += L'\uFFFD';  // a broken sequence shows as the replacement character
            ++i;
            continue;
        }
        char32_t cp = extra == 0 ? c : (c & (0x3F >> extra));
        bool bad = false;
        for (int k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) bad = true;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (bad) {
            out += L'\uFFFD';
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

std::string narrow(std::wstring_view w) {
    std::string out;
    for (wchar_t wc : w) core::appendUtf8(out, static_cast<char32_t>(wc));
    return out;
}

}  // namespace platform::ui
