#pragma once

#include "universe/transport/http/https_settings.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// HTTP Digest authentication (RFC 7616) with quality of protection "auth" and MD5, the scheme
// every peer speaks. Knows nothing of connections: the connection keeps a DigestState.
namespace Velmar::Http {

inline constexpr char kDigestRealm[] = "defaultRealm@velmar";

// The parameters of a Digest "authorization" header, exactly as the client sent them.
struct AuthorizationFields {
    std::string userName;
    std::string realm;
    std::string nonce;
    std::string uri;
    std::string qop;
    std::string nonceCount;
    std::string clientNonce;
    std::string response;
};

// Reads a "Digest" header value as a list of auth-params in any order (tokens or quoted strings
// with escapes); nothing for another scheme or a malformed list. A parameter given twice makes
// the list malformed, so no value can hide behind another.
std::optional<AuthorizationFields> ParseAuthorizationHeader(std::string_view value);

// The WWW-Authenticate value of a challenge.
std::string MakeDigestChallenge(std::string_view realm, std::string_view nonce);

// What one connection remembers between its requests.
struct DigestState {
    std::string lastNonce;
    std::int64_t lastNonceCount = 0;
};

// The value of an "nc" parameter: its leading hexadecimal digits; an empty text counts as 0 and a
// value too large for the count stays at its largest.
std::int64_t ReadNonceCount(std::string_view text);

// Checks an answer to a challenge of `realm`. `requestUri` is the request target as normalised
// by the parser; `isKnownNonce` is asked only for a nonce this connection has not accepted
// before. The nonce count is recorded before the response is compared, so a replayed lower
// count fails even after a wrong attempt.
bool CheckDigest(const AuthorizationFields& fields, std::string_view realm, std::string_view method,
                 std::string_view requestUri, const DigestCredential& accepted, DigestState& state,
                 const std::function<bool(const std::string&)>& isKnownNonce);

}  // namespace Velmar::Http
