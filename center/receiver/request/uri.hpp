#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Velmar::Http::Receiver {

// The target of a request line, split. Scheme and host are lower-case; the rest is as written
// (escapes not decoded).
struct Uri {
    std::string text;  // the recomposed target (ComposeUri)
    std::string scheme;
    std::string host;  // an IPv6 literal keeps its brackets
    std::string user_information;
    std::string path = "/";  // "/" when the target has none
    std::string query;
    std::string fragment;
    int port = 0;  // 1 to 65535 when given, else 0

    bool operator==(const Uri&) const = default;
};

// A request target the grammar rejects.
class UriException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where each component of a target stands; a component that is absent is nullopt.
struct UriMatch {
    std::optional<std::string_view> scheme;
    std::optional<std::string_view> user_information;
    std::optional<std::string_view> host;
    std::optional<std::string_view> path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
    int port = 0;
};

// The grammar of request targets, close to RFC 3986: it checks the character classes of each
// component and the port's range, and looks no further (a '%' is an ordinary character). The
// text ends at its first NUL. Nothing when the text is invalid.
std::optional<UriMatch> MatchUriGrammar(std::string_view text);
// Fills the components of `uri` (not its text); false when the grammar rejects the text.
bool ParseUriParts(std::string_view text, Uri& uri);
// The canonical text; with a host, an empty or relative path becomes absolute in `uri` too.
std::string ComposeUri(Uri& uri);
// Components and text; throws UriException("provided uri is invalid") when the grammar rejects it.
Uri ParseUri(std::string_view text);

// The characters a path keeps as they are; a query and a fragment may hold '?' besides.
bool IsQueryChar(char c);

// Decodes the %XX escapes of a path and reads the bytes as UTF-8 (see Utf8ToWide). Nothing when a
// '%' is not followed by two hexadecimal digits.
std::optional<std::u16string> DecodeUriPath(std::string_view path);
// UTF-8 to UTF-16 up to the first NUL; invalid sequences become U+FFFD.
std::u16string Utf8ToWide(std::string_view text);

}  // namespace Velmar::Http::Receiver
