#include "center/receiver/request/uri.hpp"

#include "core/ascii.hpp"
#include "core/utf16.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace Velmar::Http::Receiver {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || std::strchr("-._~", c) != nullptr; }
bool isSubDelimiter(char c) { return c != '\0' && std::strchr("!$&'()*+,;=", c) != nullptr; }
bool isUserInformationChar(char c) { return isUnreserved(c) || isSubDelimiter(c) || c == '%' || c == ':'; }
bool isHostChar(char c) { return isUserInformationChar(c) || c == '[' || c == ']'; }
bool isAuthorityChar(char c) { return isHostChar(c) || c == '@'; }
bool isSchemeChar(char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; }
bool isQueryOrFragmentChar(char c) { return IsQueryChar(c) || c == '?'; }

template <class Predicate>
bool all(std::string_view text, Predicate predicate) {
    return std::all_of(text.begin(), text.end(), predicate);
}

// Splits an authority into user information, host and port; false when it is invalid.
bool matchAuthority(std::string_view authority, UriMatch& match) {
    if (!all(authority, isAuthorityChar)) return false;
    if (authority.empty()) return true;
    std::size_t host_end = authority.size();
    std::size_t at = authority.size() - 1;
    while (at > 0 && isDigit(authority[at])) --at;
    if (authority[at] == ':') {
        const std::string_view port = authority.substr(at + 1);
        if (port.empty() || port.size() > 5) return false;
        int value = 0;
        for (char c : port) value = value * 10 + (c - '0');
        if (value < 1 || value > 65535) return false;
        match.port = value;
        host_end = at;
    } else if (!all(authority, isHostChar)) {
        // User information stands only in front of a port.
        return false;
    }
    std::size_t host_start = 0;
    std::size_t scan = 0;
    while (scan < host_end && isUserInformationChar(authority[scan])) ++scan;
    if (scan < host_end && authority[scan] == '@') {
        match.user_information = authority.substr(0, scan);
        host_start = scan + 1;
    }
    match.host = authority.substr(host_start, host_end - host_start);
    return true;
}

}  // namespace

bool IsQueryChar(char c) {
    return isUnreserved(c) || isSubDelimiter(c) || c == '%' || c == '/' || c == ':' || c == '@';
}

std::optional<UriMatch> MatchUriGrammar(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    if (text.empty()) return std::nullopt;
    UriMatch match;
    std::size_t at = 0;

    const std::size_t colon = text.find_first_of(":/");
    if (colon != std::string_view::npos && text[colon] == ':') {
        const std::string_view scheme = text.substr(0, colon);
        if (scheme.empty() || !isAlpha(scheme[0]) || !all(scheme, isSchemeChar)) return std::nullopt;
        match.scheme = scheme;
        at = colon + 1;
    }

    if (text.substr(at, 2) == "//") {
        if (text.substr(at + 2, 1) == "/") {
            at += 2;
        } else {
            const std::size_t start = at + 2;
            const std::size_t end = std::min(text.find_first_of("/?#", start), text.size());
            if (!matchAuthority(text.substr(start, end - start), match)) return std::nullopt;
            at = end;
        }
    }

    if (at < text.size() && IsQueryChar(text[at])) {
        const std::size_t end = std::min(text.find_first_of("?#", at), text.size());
        match.path = text.substr(at, end - at);
        if (!all(*match.path, IsQueryChar)) return std::nullopt;
        at = end;
    }
    if (at < text.size() && text[at] == '?') {
        const std::size_t end = std::min(text.find('#', at + 1), text.size());
        match.query = text.substr(at + 1, end - at - 1);
        if (!all(*match.query, isQueryOrFragmentChar)) return std::nullopt;
        at = end;
    }
    if (at < text.size() && text[at] == '#') {
        match.fragment = text.substr(at + 1);
        if (!all(*match.fragment, isQueryOrFragmentChar)) return std::nullopt;
    }
    // Whatever else follows a missing path is ignored.
    return match;
}

bool ParseUriParts(std::string_view text, Uri& uri) {
    const auto match = MatchUriGrammar(text);
    if (!match) return false;
    uri.scheme = core::asciiLower(match->scheme.value_or(""));
    uri.user_information = std::string(match->user_information.value_or(""));
    uri.host = core::asciiLower(match->host.value_or(""));
    uri.port = match->port;
    uri.path = std::string(match->path.value_or("/"));
    uri.query = std::string(match->query.value_or(""));
    uri.fragment = std::string(match->fragment.value_or(""));
    return true;
}

std::string ComposeUri(Uri& uri) {
    std::string text;
    if (!uri.scheme.empty()) text += core::asciiLower(uri.scheme) + ":";
    if (!uri.host.empty()) {
        text += "//";
        if (!uri.user_information.empty()) text += uri.user_information + "@";
        text += core::asciiLower(uri.host);
        if (uri.port > 0) text += ":" + std::to_string(uri.port);
        if (uri.path.empty() || uri.path[0] != '/') uri.path.insert(0, "/");
    }
    text += uri.path;
    if (!uri.query.empty()) text += "?" + uri.query;
    if (!uri.fragment.empty()) text += "#" + uri.fragment;
    return text;
}

Uri ParseUri(std::string_view text) {
    Uri uri;
    if (!ParseUriParts(text, uri)) throw UriException("provided uri is invalid");
    uri.text = ComposeUri(uri);
    return uri;
}

std::optional<std::u16string> DecodeUriPath(std::string_view path) {
    std::string bytes;
    std::size_t copied = 0;
    for (std::size_t escape = path.find('%'); escape != std::string_view::npos; escape = path.find('%', copied)) {
        const std::string_view digits = path.substr(escape + 1, 2);
        unsigned value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        if (digits.size() != 2 || error != std::errc() || end != digits.data() + 2) return std::nullopt;
        bytes.append(path.substr(copied, escape - copied));
        bytes += static_cast<char>(value);
        copied = escape + 3;
    }
    bytes.append(path.substr(copied));
    return Utf8ToWide(bytes);
}

std::u16string Utf8ToWide(std::string_view text) {
    const core::Bytes units = core::utf8ToUtf16Le(text.substr(0, text.find('\0')));
    std::u16string wide(units.size() / 2, u'\0');
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<char16_t>(core::loadLe16(units.data() + 2 * i));
    return wide;
}

}  // namespace Velmar::Http::Receiver
