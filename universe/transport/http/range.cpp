#include "universe/transport/http/range.hpp"

#include "universe/transport/http/request_path.hpp"
#include "universe/transport/http/wire_number.hpp"

#include <algorithm>

namespace Velmar::Http {
namespace {

constexpr std::string_view kWhitespace = " \t\r\n\v\f";

}  // namespace

std::optional<std::vector<ByteRange>> ParseRange(std::string_view header, std::int64_t total) {
    const auto equals = header.find('=');
    if (header.empty() || equals == std::string_view::npos) return std::nullopt;
    if (TrimChars(header.substr(0, equals), kWhitespace) != "bytes") return std::nullopt;
    const std::string set = TrimChars(header.substr(equals + 1), kWhitespace);
    if (set.empty()) return std::nullopt;

    std::vector<ByteRange> ranges;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = set.find(',', start);
        const std::string_view element =
            std::string_view(set).substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto dash = element.find('-');
        if (element.empty() || dash == std::string_view::npos) return std::nullopt;
        const std::string first_text = TrimChars(element.substr(0, dash), kWhitespace);
        const std::string last_text = TrimChars(element.substr(dash + 1), kWhitespace);
        std::optional<std::int64_t> first;
        std::optional<std::int64_t> last;
        if (!first_text.empty() && !(first = parseDecimalInt64(first_text))) return std::nullopt;
        if (!last_text.empty() && !(last = parseDecimalInt64(last_text))) return std::nullopt;

        if (first && last) {
            if (*last < *first) return std::nullopt;
            if (*first < total) ranges.push_back({*first, std::min(*last, total - 1) - *first + 1});
        } else if (first) {
            if (*first < total) ranges.push_back({*first, total - *first});
        } else if (last) {
            const std::int64_t n = std::min(*last, total);
            if (n > 0) ranges.push_back({total - n, n});
        } else {
            return std::nullopt;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (ranges.empty()) return std::nullopt;
    std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first < ranges[i - 1].first + ranges[i - 1].length) return std::nullopt;
    return ranges;
}

std::string ContentRangeValue(const ByteRange& range, std::int64_t total) {
    return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.first + range.length - 1) + "/" +
           std::to_string(total);
}

MultipartLayout MakeMultipartLayout(const std::vector<ByteRange>& ranges, std::int64_t total,
                                    std::string_view boundary) {
    MultipartLayout layout;
    for (const ByteRange& range : ranges) {
        std::string header = "\r\n--";
        header += boundary;
        header += "\r\nContent-Range: " + ContentRangeValue(range, total) + "\r\n\r\n";
        layout.contentLength += static_cast<std::int64_t>(header.size()) + range.length;
        layout.partHeaders.push_back(std::move(header));
    }
    layout.closing = "\r\n--";
    layout.closing += boundary;
    layout.closing += "--\r\n";
    layout.contentLength += static_cast<std::int64_t>(layout.closing.size());
    layout.contentType = "multipart/byteranges; boundary=";
    layout.contentType += boundary;
    return layout;
}

}  // namespace Velmar::Http
