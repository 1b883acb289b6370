#include "universe/transport/http/uri.hpp"

#include "core/ascii.hpp"
#include "universe/transport/http/unicode_form.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace Velmar::Http {
namespace {

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelimiter(char c) {
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
        return true;
    default:
        return false;
    }
}
bool isUserinfoChar(char c) { return isUnreserved(c) || isSubDelimiter(c) || c == '%' || c == ':'; }
bool isHostChar(char c) { return isUserinfoChar(c) || c == '[' || c == ']'; }
bool isAuthorityChar(char c) { return isHostChar(c) || c == '@'; }
bool isPathChar(char c) { return isUserinfoChar(c) || c == '/' || c == '@'; }
bool isSchemeChar(char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; }

template <class Predicate>
bool all(std::string_view text, Predicate predicate) {
    for (char c : text) {
        if (!predicate(c)) return false;
    }
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Fills `uri` from the authority text; false when it is not valid.
bool parseAuthority(std::string_view authority, Uri& uri) {
    if (!all(authority, isAuthorityChar)) return false;
    if (authority.empty()) return true;
    std::size_t digits_start = authority.size();
    while (digits_start > 0 && isDigit(authority[digits_start - 1])) --digits_start;
    std::string_view host_part = authority;
    if (digits_start > 0 && authority[digits_start - 1] == ':') {
        const std::string_view port = authority.substr(digits_start);
        if (port.empty() || port.size() > 5) return false;
        unsigned value = 0;
        for (char c : port) value = value * 10 + static_cast<unsigned>(c - '0');
        if (value < 1 || value > 65535) return false;
        uri.port = static_cast<std::uint16_t>(value);
        host_part = authority.substr(0, digits_start - 1);
    } else if (!all(authority, isHostChar)) {
        // Without a port an "@" is not allowed, so userinfo only ever comes with a port.
        return false;
    }
    std::size_t scan = 0;
    while (scan < host_part.size() && isUserinfoChar(host_part[scan])) ++scan;
    if (scan < host_part.size() && host_part[scan] == '@') {
        uri.userinfo = std::string(host_part.substr(0, scan));
        host_part.remove_prefix(scan + 1);
    }
    uri.host = core::asciiLower(host_part);
    return true;
}

}  // namespace

bool IsUriQueryChar(char c) { return isPathChar(c); }

bool IsHrefChar(char c) {
    if (isUnreserved(c)) return true;
    switch (c) {
    case '!': case '$': case '\'': case '(': case ')': case '*':
    case ',': case ';': case '=': case ':': case '@': case '/':
        return true;
    default:
        return false;
    }
}

std::optional<ParsedUri> TryParseUri(std::string_view text) {
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    if (text.empty()) return std::nullopt;

    // Built where it is returned: a Uri is seven texts, each moved again by every move of it.
    std::optional<ParsedUri> parsed(std::in_place);
    Uri& uri = parsed->uri;
    std::size_t at = 0;
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && colon < text.find('/')) {
        const std::string_view scheme = text.substr(0, colon);
        if (scheme.empty() || !isAlpha(scheme[0]) || !all(scheme, isSchemeChar)) return std::nullopt;
        uri.scheme = core::asciiLower(scheme);
        at = colon + 1;
    }

    if (text.substr(at, 2) == "//") {
        if (text.substr(at + 2, 1) == "/") {
            at += 2;  // "///": no authority, the path starts at the third slash
        } else {
            const std::size_t start = at + 2;
            std::size_t end = text.find_first_of("/?#", start);
            if (end == std::string_view::npos) end = text.size();
            if (!parseAuthority(text.substr(start, end - start), uri)) return std::nullopt;
            at = end;
        }
    }

    if (at < text.size() && isPathChar(text[at])) {
        std::size_t end = text.find_first_of("?#", at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view path = text.substr(at, end - at);
        if (!all(path, isPathChar)) return std::nullopt;
        uri.path = std::string(path);
        at = end;
    }

    const auto query_char = [](char c) { return IsUriQueryChar(c) || c == '?'; };
    if (at < text.size() && text[at] == '?') {
        std::size_t end = text.find('#', at + 1);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view query = text.substr(at + 1, end - at - 1);
        if (!all(query, query_char)) return std::nullopt;
        uri.query = std::string(query);
        at = end;
    }
    if (at < text.size() && text[at] == '#') {
        const std::string_view fragment = text.substr(at + 1);
        if (!all(fragment, query_char)) return std::nullopt;
        uri.fragment = std::string(fragment);
    }
    // Whatever else is left is ignored, as the server always has.
    parsed->text = UriToString(uri);
    return parsed;
}

ParsedUri ParseUri(std::string_view text) {
    auto parsed = TryParseUri(text);
    if (!parsed) throw UriException("provided uri is invalid");
    return std::move(*parsed);
}

std::string UriToString(const Uri& uri) {
    std::string text;
    if (!uri.scheme.empty()) text += core::asciiLower(uri.scheme) + ":";
    if (!uri.host.empty()) {
        text += "//";
        if (!uri.userinfo.empty()) text += uri.userinfo + "@";
        text += core::asciiLower(uri.host);
        if (uri.port > 0) text += fmt::format(":{}", uri.port);
        if (uri.path.empty() || uri.path[0] != '/') text += '/';
        text += uri.path;
    } else {
        text += uri.path;
    }
    if (!uri.query.empty()) text += "?" + uri.query;
    if (!uri.fragment.empty()) text += "#" + uri.fragment;
    return text;
}

std::string PercentEncode(std::string_view text, const std::function<bool(char)>& encode) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (char c : text) {
        if (encode(c)) {
            const auto byte = static_cast<unsigned char>(c);
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0xF];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

std::optional<std::string> PercentDecode(std::string_view text) {
    // Most paths are plain ASCII without escapes and without NUL: already what decoding gives.
    const auto plain = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte != '%' && byte != 0 && byte < 0x80;
    };
    if (std::all_of(text.begin(), text.end(), plain)) return std::string(text);
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        // A NUL would end the path early and name another file than the one asked for.
        if (high < 0 || low < 0 || high * 16 + low == 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return sanitizeUtf8(bytes);
}

}  // namespace Velmar::Http
