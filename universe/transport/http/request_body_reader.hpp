#pragma once

#include "core/bytes.hpp"
#include "universe/transport/http/parse_outcome.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace Velmar::Http {

// Reads a request body from bytes as they arrive, a body of known length or a chunked one, and
// hands its bytes in order to a sink in pieces of 1 to 8192 bytes; knows nothing of sockets.
// Feed bytes until the status is not needMore: `consumed` then ends exactly after the body, so
// the next request's bytes stay with the caller. Chunk extensions are skipped; a trailer field
// after the last chunk is refused (400), as is a malformed or overflowing chunk size. A sink that
// answers false refuses the request with 500; a chunk line longer than 8192 bytes closes the
// connection without a reply.
class RequestBodyReader {
public:
    using Sink = std::function<bool(core::ByteView piece)>;

    static constexpr std::size_t kPieceSize = 8192;
    static constexpr std::size_t kMaxLineSize = 8192;

    static RequestBodyReader withLength(std::int64_t length, Sink sink);
    static RequestBodyReader chunked(Sink sink);

    ParseOutcome feed(core::ByteView bytes);
    // After bad: the reply.
    RejectStatus rejectStatus() const { return reject_; }
    // The body's length: the announced one, or for a chunked body the sum of the chunk sizes read.
    std::int64_t contentLength() const { return content_length_; }

private:
    enum class State { data, sizeLine, dataEnd, lastEnd, done, failed };

    RequestBodyReader(State state, std::int64_t length, Sink sink);
    // Gathers one line up to its line feed into line_; true once it is complete.
    bool takeLine(core::ByteView bytes, std::size_t& used);
    bool startChunk();
    ParseStatus fail(RejectStatus status);

    Sink sink_;
    State state_;
    bool chunked_;
    std::int64_t content_length_;
    std::int64_t remaining_;  // bytes of the body or of the current chunk still to come
    std::string line_;
    RejectStatus reject_ = RejectStatus::noReply;
};

}  // namespace Velmar::Http
