#pragma once

#include "center/receiver/request/http_request.hpp"
#include "core/bytes.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Velmar::Http::Receiver {

// Reads one request of a sender, head and body, from bytes as they arrive; knows nothing of
// sockets. Feed bytes until the status is not needMore: `consumed` then ends exactly after the
// request (or, for a failure, after what was read of it), so the next request's bytes stay with
// the caller. The head is at most 2048 bytes; a longer one fails without a reply. A body goes
// to the sink as it arrives, by content length or chunked, and never past the body limit.
class RequestReader {
public:
    struct BodySink {
        // The head announced a body: `length` bytes, or a chunked one of unknown length. False
        // when it cannot be stored.
        std::function<bool(HttpRequest& request, std::int64_t length, bool chunked)> open;
        // The next body bytes, in order; false when they cannot be stored.
        std::function<bool(HttpRequest& request, core::ByteView bytes)> write;
    };
    enum class Status { needMore, done, failed };
    struct Outcome {
        Status status;
        std::size_t consumed;
    };

    static constexpr std::size_t kMaxHeadSize = 2048;
    static constexpr std::size_t kMinHeadSize = 18;
    // A chunk's size line, or the line after its data, longer than this fails without a reply.
    static constexpr std::size_t kMaxLineSize = 2048;

    RequestReader(std::uint64_t max_body_length, BodySink sink);

    Outcome feed(core::ByteView bytes);
    // Readies the reader for the next request.
    void reset();

    // Whether bytes of a request have arrived since the last reset.
    bool started() const { return state_ != State::head || !head_.empty(); }
    // Whether the head is still being read (or not yet begun).
    bool readingHead() const { return state_ == State::head; }
    // How many more bytes surely belong to this request (the rest of a body or of a chunk's data),
    // so a caller may read that many without reading into the next request; 0 when not known.
    std::uint64_t bytesDue() const;
    // After done: the request. After a failure: what was made of it (its headers only once all
    // header lines were read), or null.
    const HttpRequest* request() const { return request_.get(); }
    std::unique_ptr<HttpRequest> takeRequest() { return std::move(request_); }
    // After a failure: the status of the reply, 0 when the connection closes without one.
    std::uint32_t errorStatus() const { return error_status_; }

private:
    enum class State { head, body, chunkSize, chunkData, chunkEnd, lastChunkEnd, done, failed };

    void readHead();
    bool readHeaders(std::string_view lines);
    void startBody(std::int64_t content_length, bool chunked);
    void readChunkSize();
    // Gathers a line up to its first CR LF into line_; true once it is complete.
    bool takeLine(core::ByteView bytes, std::size_t& used);
    void fail(std::uint32_t status);

    std::uint64_t max_body_length_;
    BodySink sink_;
    State state_ = State::head;
    std::string head_;
    std::string line_;
    std::unique_ptr<HttpRequest> request_;
    std::uint64_t remaining_ = 0;    // bytes of the body or of the current chunk still to come
    std::uint64_t body_length_ = 0;  // chunk sizes read so far
    std::uint32_t error_status_ = 0;
};

}  // namespace Velmar::Http::Receiver
