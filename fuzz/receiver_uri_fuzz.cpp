// Feeds arbitrary text to the receiver's request-target grammar and path decoding. Traps when the
// grammar and the parser disagree, when a port is out of range, or when a parsed scheme or host
// is not lower-case.
#include "center/receiver/request/uri.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using namespace Velmar::Http::Receiver;

bool hasUpperCase(std::string_view text) {
    for (char c : text)
        if (c >= 'A' && c <= 'Z') return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool matched = MatchUriGrammar(text).has_value();
    try {
        const Uri uri = ParseUri(text);
        if (!matched || uri.port < 0 || uri.port > 65535 || hasUpperCase(uri.scheme) || hasUpperCase(uri.host))
            __builtin_trap();
        (void)DecodeUriPath(uri.path);
    } catch (const UriException&) {
        if (matched) __builtin_trap();
    }
    (void)DecodeUriPath(text);
    return 0;
}
