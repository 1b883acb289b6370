#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Byte-range requests (RFC 9110 section 14) on a body of known length.
namespace Velmar::Http {

struct ByteRange {
    std::int64_t first = 0;
    std::int64_t length = 0;
    bool operator==(const ByteRange&) const = default;
};

// The ranges of a "range" header value for a body of `total` bytes, sorted by offset; nothing
// when the header is malformed, selects no byte, or two ranges overlap (touching is allowed).
// Ranges that start at or past the end are skipped; an end past the body is cut to it.
std::optional<std::vector<ByteRange>> ParseRange(std::string_view header, std::int64_t total);

// "bytes first-last/total".
std::string ContentRangeValue(const ByteRange& range, std::int64_t total);

// The framing of a multipart/byteranges body: one header per part and the closing delimiter.
struct MultipartLayout {
    std::vector<std::string> partHeaders;
    std::string closing;
    std::int64_t contentLength = 0;  // part headers, ranges and closing delimiter together
    std::string contentType;
};

MultipartLayout MakeMultipartLayout(const std::vector<ByteRange>& ranges, std::int64_t total,
                                    std::string_view boundary);

}  // namespace Velmar::Http
