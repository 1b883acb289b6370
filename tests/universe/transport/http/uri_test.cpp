#include "universe/transport/http/uri.hpp"

#include <gtest/gtest.h>

namespace {

using Velmar::Http::ParseUri;
using Velmar::Http::PercentDecode;
using Velmar::Http::PercentEncode;
using Velmar::Http::TryParseUri;
using Velmar::Http::Uri;
using Velmar::Http::UriException;

Uri uriOf(std::string scheme, std::string host, std::string userinfo, std::string path, std::string query,
          std::string fragment, std::uint16_t port) {
    Uri uri;
    uri.scheme = std::move(scheme);
    uri.host = std::move(host);
    uri.userinfo = std::move(userinfo);
    uri.path = std::move(path);
    uri.query = std::move(query);
    uri.fragment = std::move(fragment);
    uri.port = port;
    return uri;
}

struct ParseCase {
    std::string_view target;
    std::string_view normalised;
    Uri uri;
};

TEST(UriTest, SplitsAndNormalisesValidTargets) {
    // uriOf(scheme, host, userinfo, path, query, fragment, port)
    const ParseCase cases[] = {
        {"/root/a.txt", "/root/a.txt", uriOf("", "", "", "/root/a.txt", "", "", 0)},
        {"*", "*", uriOf("", "", "", "*", "", "", 0)},
        {"https://Peer:8080/x", "https://peer:8080/x", uriOf("https", "peer", "", "/x", "", "", 8080)},
        {"https://user@peer:1/x", "https://user@peer:1/x", uriOf("https", "peer", "user", "/x", "", "", 1)},
        {"HTTP://[::1]/a", "http://[::1]/a", uriOf("http", "[::1]", "", "/a", "", "", 0)},
        {"http://peer", "http://peer/", uriOf("http", "peer", "", "/", "", "", 0)},
        {"https://peer:00080/", "https://peer:80/", uriOf("https", "peer", "", "/", "", "", 80)},
        {"/a?b=c/d?e#f?g", "/a?b=c/d?e#f?g", uriOf("", "", "", "/a", "b=c/d?e", "f?g", 0)},
        {"file:///c/x", "file:/c/x", uriOf("file", "", "", "/c/x", "", "", 0)},
        {"?only", "/?only", uriOf("", "", "", "/", "only", "", 0)},
        {std::string_view("/a\0/secret", 10), "/a", uriOf("", "", "", "/a", "", "", 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto parsed = TryParseUri(c.target);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->text, c.normalised);
        EXPECT_EQ(parsed->uri, c.uri);
    }
}

TEST(UriTest, RejectsInvalidTargets) {
    const std::string_view cases[] = {
        "",
        "https://peer:0/x",
        "https://peer:65536/x",
        "https://peer:123456/x",
        "https://peer:/x",
        "https://user@peer/x",  // userinfo only with a port
        "1http://peer/x",       // scheme must start with a letter
        "ht?tp:x",
        "/a b",
        "/a\"b",
        "/a?b c",
        "/a#b<c",
        "https://pe{er/x",
    };
    for (const auto target : cases) {
        SCOPED_TRACE(target);
        EXPECT_FALSE(TryParseUri(target).has_value());
    }
}

TEST(UriTest, ParseUriThrowsWithTheFixedMessage) {
    try {
        (void)ParseUri("https://peer:0/");
        FAIL() << "no exception";
    } catch (const UriException& error) {
        EXPECT_STREQ(error.what(), "provided uri is invalid");
    }
}

TEST(UriTest, PercentDecodesToValidUtf8) {
    struct Case {
        std::string_view text;
        std::optional<std::string> decoded;
    };
    const Case cases[] = {
        {"/root/a%20b.txt", "/root/a b.txt"},
        {"/root/%E2%82%AC", "/root/\xE2\x82\xAC"},
        {"/root/%e2%82%ac", "/root/\xE2\x82\xAC"},
        {"/root/a+b", "/root/a+b"},
        {"", ""},
        {"/root/%zz", std::nullopt},
        {"/root/%4", std::nullopt},
        {"/root/%", std::nullopt},
        {"/root/a%00/../../etc", std::nullopt},                    // no NUL: the path would end there
        {"/root/%FF%C3", "/root/\xEF\xBF\xBD\xEF\xBF\xBD"},       // invalid UTF-8 becomes U+FFFD
        {"/root/%ED%A0%80", "/root/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // no surrogates
        // Bytes that come unescaped are read the same way.
        {"/root/plain.txt", "/root/plain.txt"},
        {"/\x01\x7F~", "/\x01\x7F~"},
        {"/root/\xC3\x84", "/root/\xC3\x84"},
        {"/root/\xC3", "/root/\xEF\xBF\xBD"},
        {std::string_view("/a\0b", 4), "/a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PercentDecode(c.text), c.decoded);
    }
}

TEST(UriTest, PercentEncodesChosenBytesWithUpperCaseDigits) {
    EXPECT_EQ(PercentEncode("a b\xE2\x82\xAC%", [](char c) { return c == ' ' || c == '%' || (c & 0x80); }),
              "a%20b%E2%82%AC%25");
}

}  // namespace
