#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Velmar::Http {

// The parts of a request target. Scheme and host are lower-case; path is as written.
struct Uri {
    std::string scheme;
    std::string host;
    std::string userinfo;
    std::string path = "/";  // "/" when the target has none
    std::string query;
    std::string fragment;
    std::uint16_t port = 0;  // 0 when absent

    bool operator==(const Uri&) const = default;
};

// A parsed target together with its normalised text (what Digest authentication compares).
struct ParsedUri {
    std::string text;
    Uri uri;
};

class UriException : public std::exception {
public:
    explicit UriException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Splits a target; the text ends at its first NUL. Throws UriException on an invalid target.
ParsedUri ParseUri(std::string_view text);
// As ParseUri, without the exception: nothing on an invalid target.
std::optional<ParsedUri> TryParseUri(std::string_view text);
// The normalised text of a record.
std::string UriToString(const Uri& uri);

// Characters kept as they are in a query or a fragment.
bool IsUriQueryChar(char c);
// Characters of an href that stay unencoded.
bool IsHrefChar(char c);

// Every byte for which `encode` is true becomes "%XX" with upper-case digits.
std::string PercentEncode(std::string_view text, const std::function<bool(char)>& encode);
// Decodes %XX escapes ("+" stays "+") and reads the bytes as UTF-8: invalid sequences become
// U+FFFD, so the result is always valid UTF-8. Nothing when a "%" is not followed by two
// hexadecimal digits or stands for a NUL.
std::optional<std::string> PercentDecode(std::string_view text);

}  // namespace Velmar::Http
