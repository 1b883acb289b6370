// Feeds arbitrary bytes to the body reader, chunked or of a given length, in pieces chosen by the
// input. Traps when the pieces handed over break their bounds, when a complete body's length
// disagrees with what was handed over, or when cutting the input changes the outcome.
#include "universe/transport/http/request_body_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace Velmar::Http;

struct Read {
    ParseStatus status = ParseStatus::needMore;
    std::size_t consumed = 0;
    RejectStatus reject = RejectStatus::noReply;
    std::string body;
};

Read read(bool chunked, std::int64_t length, core::ByteView bytes, std::size_t step) {
    Read result;
    const auto sink = [&result](core::ByteView piece) {
        if (piece.empty() || piece.size() > RequestBodyReader::kPieceSize) __builtin_trap();
        result.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return result.body.size() < 1000000;
    };
    auto reader = chunked ? RequestBodyReader::chunked(sink) : RequestBodyReader::withLength(length, sink);
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(step, bytes.size() - at);
        const auto outcome = reader.feed(bytes.subspan(at, n));
        if (outcome.consumed > n) __builtin_trap();
        result.consumed += outcome.consumed;
        result.status = outcome.status;
        at += n;
        if (outcome.status != ParseStatus::needMore) break;
        if (outcome.consumed != n) __builtin_trap();  // needMore takes everything it was given
    } while (at < bytes.size());
    result.reject = reader.rejectStatus();
    if (result.status == ParseStatus::good &&
        static_cast<std::int64_t>(result.body.size()) != reader.contentLength()) {
        __builtin_trap();
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const bool chunked = (data[0] & 1) != 0;
    const std::int64_t length = data[1] * 64;
    const std::size_t step = 1 + data[2] % 64;
    const core::ByteView bytes(data + 3, size - 3);
    const Read whole = read(chunked, length, bytes, bytes.size() + 1);
    const Read pieces = read(chunked, length, bytes, step);
    // How much a refused body used is of no interest: the connection closes.
    const bool same_use = whole.status != ParseStatus::good || whole.consumed == pieces.consumed;
    if (whole.status != pieces.status || !same_use || whole.reject != pieces.reject || whole.body != pieces.body) {
        __builtin_trap();
    }
    return 0;
}
