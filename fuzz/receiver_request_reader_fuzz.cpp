// Feeds arbitrary bytes to the receiver's request reader, whole and byte by byte. Traps when the
// two feeds disagree, when the reader claims bytes it was not given, or when it finishes a request
// before the bytes it said were surely due have come (a connection reads that many at once).
#include "center/receiver/request/request_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace Velmar::Http::Receiver;
using Status = RequestReader::Status;

struct Read {
    Status status = Status::needMore;
    std::size_t consumed = 0;
    std::uint32_t error_status = 0;
    std::string summary;  // method, target, headers and body of the request
};

Read read(core::ByteView bytes, std::uint64_t limit, std::size_t step) {
    Read result;
    std::string body;
    RequestReader reader(limit, {[](HttpRequest&, std::int64_t length, bool chunked) {
                                     if (!chunked && length <= 0) __builtin_trap();
                                     return true;
                                 },
                                 [&body](HttpRequest&, core::ByteView piece) {
                                     if (piece.empty()) __builtin_trap();
                                     body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                                     return true;
                                 }});
    while (result.consumed < bytes.size()) {
        const auto piece = bytes.subspan(result.consumed, std::min(step, bytes.size() - result.consumed));
        const std::uint64_t due = reader.bytesDue();
        const auto outcome = reader.feed(piece);
        if (outcome.consumed > piece.size()) __builtin_trap();
        result.consumed += outcome.consumed;
        result.status = outcome.status;
        if (outcome.status == Status::done && outcome.consumed < due) __builtin_trap();
        if (outcome.status != Status::needMore) break;
        if (outcome.consumed != piece.size()) __builtin_trap();  // needMore takes everything it was given
    }
    result.error_status = reader.errorStatus();
    if (body.size() > limit) __builtin_trap();
    if (const HttpRequest* request = reader.request()) {
        result.summary = request->method + " " + request->uri.text + "\n";
        for (const auto& [name, value] : request->headers) result.summary += name + ": " + value + "\n";
    }
    result.summary += body;
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint64_t limit = std::uint64_t{64} << (data[0] % 8);
    const core::ByteView bytes(data + 1, size - 1);
    const Read whole = read(bytes, limit, bytes.size());
    const Read bytewise = read(bytes, limit, 1);
    if (whole.status != bytewise.status || whole.consumed != bytewise.consumed ||
        whole.error_status != bytewise.error_status || whole.summary != bytewise.summary) {
        __builtin_trap();
    }
    return 0;
}
