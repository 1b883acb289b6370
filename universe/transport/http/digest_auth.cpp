#include "universe/transport/http/digest_auth.hpp"

#include "universe/transport/http/md5.hpp"

#include <map>

namespace Velmar::Http {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// RFC 7230 tchar.
bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

void skipSpace(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && isSpace(text[pos])) ++pos;
}

std::optional<std::string> readToken(std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    while (pos < text.size() && isTokenChar(text[pos])) ++pos;
    if (pos == start) return std::nullopt;
    return std::string(text.substr(start, pos - start));
}

std::optional<std::string> readQuoted(std::string_view text, std::size_t& pos) {
    ++pos;  // the opening quote
    std::string value;
    while (pos < text.size()) {
        const char c = text[pos++];
        if (c == '"') return value;
        if (c == '\\') {
            if (pos == text.size()) return std::nullopt;
            value += text[pos++];
        } else {
            value += c;
        }
    }
    return std::nullopt;
}

std::string md5Text(const std::string& text) {
    return Md5Hex(core::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

std::optional<AuthorizationFields> ParseAuthorizationHeader(std::string_view value) {
    std::size_t pos = 0;
    skipSpace(value, pos);
    const auto scheme = readToken(value, pos);
    if (!scheme || scheme->size() != 6) return std::nullopt;
    for (std::size_t i = 0; i < 6; ++i)
        if (lower((*scheme)[i]) != "digest"[i]) return std::nullopt;
    if (pos == value.size() || !isSpace(value[pos])) return std::nullopt;

    std::map<std::string, std::string> params;
    bool expect_param = true;
    while (true) {
        skipSpace(value, pos);
        if (pos == value.size()) break;
        if (value[pos] == ',') {
            ++pos;
            expect_param = true;
            continue;
        }
        if (!expect_param) return std::nullopt;
        auto name = readToken(value, pos);
        if (!name) return std::nullopt;
        for (char& c : *name) c = lower(c);
        skipSpace(value, pos);
        if (pos == value.size() || value[pos] != '=') return std::nullopt;
        ++pos;
        skipSpace(value, pos);
        std::optional<std::string> param;
        if (pos < value.size() && value[pos] == '"') param = readQuoted(value, pos);
        else param = readToken(value, pos);
        if (!param) return std::nullopt;
        if (!params.emplace(std::move(*name), std::move(*param)).second) return std::nullopt;
        expect_param = false;
    }

    const auto take = [&params](const char* name) {
        const auto it = params.find(name);
        return it == params.end() ? std::string() : it->second;
    };
    AuthorizationFields fields;
    fields.userName = take("username");
    fields.realm = take("realm");
    fields.nonce = take("nonce");
    fields.uri = take("uri");
    fields.qop = take("qop");
    fields.nonceCount = take("nc");
    fields.clientNonce = take("cnonce");
    fields.response = take("response");
    return fields;
}

std::int64_t ReadNonceCount(std::string_view text) {
    std::int64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else break;
        if (value > (INT64_MAX - digit) / 16) return INT64_MAX;
        value = value * 16 + digit;
    }
    return value;
}

std::string MakeDigestChallenge(std::string_view realm, std::string_view nonce) {
    std::string challenge = "Digest realm=\"";
    challenge += realm;
    challenge += "\", qop=\"auth\", nonce=\"";
    challenge += nonce;
    challenge += "\"";
    return challenge;
}

bool CheckDigest(const AuthorizationFields& fields, std::string_view realm, std::string_view method,
                 std::string_view requestUri, const DigestCredential& accepted, DigestState& state,
                 const std::function<bool(const std::string&)>& isKnownNonce) {
    if (fields.userName.empty() || accepted.password.empty() || fields.userName != accepted.user) return false;
    // An answer computed for another realm was made for another server's challenge.
    if (fields.realm != realm) return false;
    if (fields.uri != requestUri) return false;
    if (fields.nonce != state.lastNonce) {
        if (!isKnownNonce(fields.nonce)) return false;
        state.lastNonce = fields.nonce;
        state.lastNonceCount = 0;
    }
    const std::int64_t count = ReadNonceCount(fields.nonceCount);
    if (count < state.lastNonceCount) return false;
    state.lastNonceCount = count;

    const std::string ha1 = md5Text(fields.userName + ":" + fields.realm + ":" + accepted.password);
    const std::string ha2 = md5Text(std::string(method) + ":" + fields.uri);
    if (ha1.empty() || ha2.empty()) return false;
    const std::string expected = md5Text(ha1 + ":" + fields.nonce + ":" + fields.nonceCount + ":" +
                                         fields.clientNonce + ":" + fields.qop + ":" + ha2);
    return !expected.empty() && fields.response == expected;
}

}  // namespace Velmar::Http
