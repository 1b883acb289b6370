#pragma once

#include "core/bytes.hpp"
#include "universe/transport/http/http_request.hpp"
#include "universe/transport/http/parse_outcome.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Velmar::Http {

// What the connection does after a head.
enum class BodyAction {
    none,     // route at once
    read,     // store the body (open the upload target, then read with RequestBodyReader)
    discard,  // a chunked body the method does not take: read it to its end and drop it
};

// A complete, accepted head.
struct RequestHead {
    std::unique_ptr<HttpRequest> request;
    std::int64_t contentLength = 0;
    bool chunked = false;
    BodyAction body = BodyAction::none;
    bool closeAfterResponse = false;
    bool expectContinue = false;  // write "HTTP/1.1 100 Continue\r\n\r\n" before reading the body
};

// Reads one request head from bytes as they arrive; knows nothing of sockets. Feed bytes until
// the status is not needMore: `consumed` then ends exactly after the head's empty line, so the
// first body bytes stay with the caller. A bad head carries the reply it gets (400, 405 and
// noReply close the connection; 505 keeps it). reset() readies the parser for the next head.
class RequestParser {
public:
    struct Rules {
        // The methods this server serves; others get 405.
        std::function<bool(const HttpRequest&)> isKnownMethod;
        // Whether the method takes a body of the announced length.
        std::function<bool(const HttpRequest&, std::int64_t contentLength)> expectsBody;
    };

    static constexpr std::size_t kMaxHeadSize = 8192;
    static constexpr std::size_t kMinHeadSize = 18;

    explicit RequestParser(Rules rules);

    ParseOutcome parse(core::ByteView bytes);
    // After good: the head. Moving the request out leaves the parser ready for reset().
    RequestHead& head() { return head_; }
    // After bad: the reply.
    RejectStatus rejectStatus() const { return reject_; }
    void reset();

private:
    ParseStatus finish();
    ParseStatus reject(RejectStatus status);

    Rules rules_;
    std::string buffer_;
    RequestHead head_;
    RejectStatus reject_ = RejectStatus::noReply;
    std::optional<ParseStatus> result_;  // set once the head is decided
};

}  // namespace Velmar::Http
