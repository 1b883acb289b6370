#pragma once

#include "center/receiver/request/uri.hpp"
#include "core/bytes.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace Velmar::Http::Receiver {

// One request of a sender: what its head said and, once complete, its body. Made by the request
// reader; owned by the connection until the reply is written.
struct HttpRequest {
    std::string method;    // upper-cased
    std::string protocol;  // the eight characters of the request line's protocol field
    Uri uri;
    std::u16string path;   // the target's path, percent-decoded
    // Names lower-case; values trimmed and lower-case, except that of "authorization"; a repeated
    // header joined with ", ", except content-length, where the last one counts.
    std::map<std::string, std::string, std::less<>> headers;
    core::Bytes body;
    bool body_in_file = false;  // the body came through a temporary file

    // The value of a lower-case header name; empty when the request has none.
    const std::string& FindHeader(std::string_view name) const;
};

}  // namespace Velmar::Http::Receiver
