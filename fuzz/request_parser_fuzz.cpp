// Feeds arbitrary bytes to the request head parser, whole and cut in two, and reads the body the
// head announces. Traps when the two feeds disagree or the parser claims bytes it was not given.
#include "universe/transport/http/request_body_reader.hpp"
#include "universe/transport/http/request_parser.hpp"

#include <cstddef>
#include <cstdint>

namespace {

using namespace Velmar::Http;

RequestParser::Rules rules() {
    return {[](const HttpRequest& request) { return request.method != "TRACE"; },
            [](const HttpRequest& request, std::int64_t) { return request.method == "PUT"; }};
}

struct Parsed {
    ParseStatus status = ParseStatus::needMore;
    std::size_t consumed = 0;
    RejectStatus reject = RejectStatus::noReply;
    std::string summary;
};

Parsed parse(core::ByteView bytes, std::size_t cut) {
    RequestParser parser(rules());
    Parsed parsed;
    for (core::ByteView piece : {bytes.first(cut), bytes.subspan(cut)}) {
        const auto outcome = parser.parse(piece);
        if (outcome.consumed > piece.size()) __builtin_trap();
        parsed.consumed += outcome.consumed;
        parsed.status = outcome.status;
        if (outcome.status != ParseStatus::needMore) break;
    }
    parsed.reject = parser.rejectStatus();
    if (parsed.status == ParseStatus::good) {
        const RequestHead& head = parser.head();
        const HttpRequest& request = *head.request;
        parsed.summary = request.method + "|" + request.version + "|" + request.uri.text + "|" + request.path;
        for (const auto& [name, value] : request.headers) parsed.summary += "|" + name + "=" + value;
        if (head.body != BodyAction::none) {
            std::uint64_t stored = 0;
            const auto sink = [&stored](core::ByteView piece) {
                if (piece.empty() || piece.size() > RequestBodyReader::kPieceSize) __builtin_trap();
                stored += piece.size();
                return true;
            };
            auto reader = head.chunked ? RequestBodyReader::chunked(sink)
                                       : RequestBodyReader::withLength(head.contentLength, sink);
            const auto body = reader.feed(bytes.subspan(parsed.consumed));
            if (body.status == ParseStatus::good && stored != static_cast<std::uint64_t>(reader.contentLength()))
                __builtin_trap();
        }
    }
    return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const core::ByteView bytes(data + 1, size - 1);
    const std::size_t cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
    const Parsed whole = parse(bytes, bytes.size());
    const Parsed split = parse(bytes, cut);
    if (whole.status != split.status || whole.consumed != split.consumed || whole.reject != split.reject ||
        whole.summary != split.summary) {
        __builtin_trap();
    }
    return 0;
}
