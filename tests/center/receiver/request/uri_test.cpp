#include "center/receiver/request/uri.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace Velmar::Http::Receiver;

struct Parsed {
    std::string text;
    std::string scheme;
    std::string user_information;
    std::string host;
    int port = 0;
    std::string path;
    std::string query;
    std::string fragment;
};

TEST(ReceiverUriTest, ParsesRequestTargets) {
    struct Case {
        const char* target;
        std::optional<Parsed> expected;  // nullopt: the grammar rejects it
    };
    const Case cases[] = {
        {"*", Parsed{"*", "", "", "", 0, "*", "", ""}},
        {"rtsp://192.168.1.5/2577130797829373372",
         Parsed{"rtsp://192.168.1.5/2577130797829373372", "rtsp", "", "192.168.1.5", 0, "/2577130797829373372", "", ""}},
        {"RTSP://Host:7000/a", Parsed{"rtsp://host:7000/a", "rtsp", "", "host", 7000, "/a", "", ""}},
        {"rtsp://host:0/a", std::nullopt},
        {"rtsp://host:65536/a", std::nullopt},
        {"rtsp://host:123456/a", std::nullopt},
        {"rtsp://host:/a", std::nullopt},
        {"rtsp://host:65535/a", Parsed{"rtsp://host:65535/a", "rtsp", "", "host", 65535, "/a", "", ""}},
        {"rtsp://host:00080/a", Parsed{"rtsp://host:80/a", "rtsp", "", "host", 80, "/a", "", ""}},
        {"rtsp://user@host:554/a", Parsed{"rtsp://user@host:554/a", "rtsp", "user", "host", 554, "/a", "", ""}},
        {"rtsp://user@host/a", std::nullopt},
        {"rtsp://[fe80::1]:554/a", Parsed{"rtsp://[fe80::1]:554/a", "rtsp", "", "[fe80::1]", 554, "/a", "", ""}},
        {"rtsp://[FE80::1]/a", Parsed{"rtsp://[fe80::1]/a", "rtsp", "", "[fe80::1]", 0, "/a", "", ""}},
        {"rtsp:///a", Parsed{"rtsp:/a", "rtsp", "", "", 0, "/a", "", ""}},
        {"rtsp://host", Parsed{"rtsp://host/", "rtsp", "", "host", 0, "/", "", ""}},
        {"/a b", std::nullopt},
        {"rtsp://ho st/", std::nullopt},
        {"/a\"b", std::nullopt},
        {"/a?b?c#d/e", Parsed{"/a?b?c#d/e", "", "", "", 0, "/a", "b?c", "d/e"}},
        {"/a?b c", std::nullopt},
        {"1abc:/x", std::nullopt},
        {":x", std::nullopt},
        {"a/b:c", Parsed{"a/b:c", "", "", "", 0, "a/b:c", "", ""}},
        {"rtsp:<x>", Parsed{"rtsp:/", "rtsp", "", "", 0, "/", "", ""}},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        if (!c.expected) {
            EXPECT_FALSE(MatchUriGrammar(c.target));
            try {
                ParseUri(c.target);
                ADD_FAILURE() << "accepted";
            } catch (const UriException& error) {
                EXPECT_STREQ(error.what(), "provided uri is invalid");
            }
            continue;
        }
        const Uri uri = ParseUri(c.target);
        const Parsed& e = *c.expected;
        EXPECT_EQ(uri.text, e.text);
        EXPECT_EQ(uri.scheme, e.scheme);
        EXPECT_EQ(uri.user_information, e.user_information);
        EXPECT_EQ(uri.host, e.host);
        EXPECT_EQ(uri.port, e.port);
        EXPECT_EQ(uri.path, e.path);
        EXPECT_EQ(uri.query, e.query);
        EXPECT_EQ(uri.fragment, e.fragment);
    }
}

TEST(ReceiverUriTest, TargetWithEmbeddedNulEndsThere) {
    const std::string target("/a\0 b", 5);
    EXPECT_EQ(ParseUri(target).path, "/a");
}

TEST(ReceiverUriTest, ComposeMakesAHostsPathAbsolute) {
    Uri uri;
    uri.scheme = "RTSP";
    uri.host = "h";
    uri.path = "x";
    EXPECT_EQ(ComposeUri(uri), "rtsp://h/x");
    EXPECT_EQ(uri.path, "/x");
    uri.path.clear();
    EXPECT_EQ(ComposeUri(uri), "rtsp://h/");
}

TEST(ReceiverUriTest, DecodesPercentEscapesOfAPathAsUtf8) {
    struct Case {
        const char* path;
        std::optional<std::u16string> expected;
    };
    const Case cases[] = {
        {"", u""},
        {"/a%2Fb", u"/a/b"},
        {"/a%2fb", u"/a/b"},
        {"/a%2", std::nullopt},
        {"/a%", std::nullopt},
        {"/a%zz", std::nullopt},
        {"/%C3%A9", u"/\u00E9"},
        {"/a%00b", u"/a"},
        {"/%F0%9F%98%80", u"/\U0001F600"},
        {"/%FF", u"/\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(DecodeUriPath(c.path), c.expected);
    }
}

}  // namespace
