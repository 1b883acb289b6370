#pragma once

#include <cstddef>

namespace Velmar::Http {

// What a byte-fed parser says after a feed: finished, refused, or waiting for more bytes, and
// how many of the fed bytes it took (the rest belong to whatever follows).
enum class ParseStatus { needMore, good, bad };

struct ParseOutcome {
    ParseStatus status;
    std::size_t consumed;
};

// The reply a refused request gets; noReply means the connection closes without one.
enum class RejectStatus {
    noReply = 0,
    badRequest = 400,
    methodNotAllowed = 405,
    internalError = 500,
    versionNotSupported = 505,
};

}  // namespace Velmar::Http
