#include "universe/transport/http/unicode_form.hpp"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace Velmar::Http {

std::string NormalizeToNfc(NormalForm form, std::string_view text) {
    int options = UTF8PROC_STABLE;
    switch (form) {
    case NormalForm::C: options |= UTF8PROC_COMPOSE; break;
    case NormalForm::D: options |= UTF8PROC_DECOMPOSE; break;
    case NormalForm::KC: options |= UTF8PROC_COMPOSE | UTF8PROC_COMPAT; break;
    case NormalForm::KD: options |= UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT; break;
    default: return {};
    }
    utf8proc_uint8_t* mapped = nullptr;
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                     static_cast<utf8proc_ssize_t>(text.size()), &mapped,
                     static_cast<utf8proc_option_t>(options));
    if (length < 0) return {};
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(mapped, &std::free);
    return std::string(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length));
}

std::string sanitizeUtf8(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string text;
    text.reserve(bytes.size());
    const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
    std::size_t at = 0;
    while (at < bytes.size()) {
        utf8proc_int32_t code_point = 0;
        const utf8proc_ssize_t n =
            utf8proc_iterate(data + at, static_cast<utf8proc_ssize_t>(bytes.size() - at), &code_point);
        if (n < 0) {
            text += kReplacement;
            ++at;
            continue;
        }
        if (code_point == 0) break;
        text.append(bytes.substr(at, static_cast<std::size_t>(n)));
        at += static_cast<std::size_t>(n);
    }
    return text;
}

}  // namespace Velmar::Http
