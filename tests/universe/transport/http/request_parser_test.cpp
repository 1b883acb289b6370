#include "universe/transport/http/request_parser.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>
#include <vector>

namespace {

using namespace Velmar::Http;

core::ByteView parserBytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The WebDAV server's rules: its methods, and which of them take a body.
RequestParser::Rules davRules() {
    static const std::set<std::string, std::less<>> kMethods = {
        "PROPFIND", "GET", "HEAD", "OPTIONS", "PROPPATCH", "PUT", "DELETE", "MKCOL", "MOVE", "COPY", "LOCK", "UNLOCK"};
    return {
        [](const HttpRequest& request) { return kMethods.contains(request.method); },
        [](const HttpRequest& request, std::int64_t length) {
            const auto& m = request.method;
            if (m == "PROPFIND" || m == "PROPPATCH" || m == "MKCOL") return length > 0;
            return m == "PUT" || m == "LOCK";
        },
    };
}

// What a parse ended with, as one comparable text.
struct Result {
    ParseStatus status = ParseStatus::needMore;
    std::size_t consumed = 0;
    std::string summary;
};

std::string summarise(RequestParser& parser, ParseStatus status) {
    if (status == ParseStatus::needMore) return "need more";
    if (status == ParseStatus::bad) return fmt::format("reject {}", static_cast<int>(parser.rejectStatus()));
    const RequestHead& head = parser.head();
    const HttpRequest& r = *head.request;
    std::string text = fmt::format("{} {} {} path={} length={} chunked={} body={} close={} continue={}", r.method,
                                   r.version, r.uri.text, r.path, head.contentLength, head.chunked,
                                   static_cast<int>(head.body), head.closeAfterResponse, head.expectContinue);
    for (const auto& [name, value] : r.headers) text += fmt::format(" [{}={}]", name, value);
    return text;
}

// Feeds `bytes` cut at the given offsets and stops at the first answer that is not needMore.
Result parseInPieces(std::string_view bytes, const std::vector<std::size_t>& cuts) {
    RequestParser parser(davRules());
    Result result;
    std::size_t start = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(bytes.size());
    for (std::size_t end : ends) {
        const auto outcome = parser.parse(parserBytesOf(bytes.substr(start, end - start)));
        result.consumed += outcome.consumed;
        result.status = outcome.status;
        if (outcome.status != ParseStatus::needMore) break;
        start = end;
    }
    result.summary = summarise(parser, result.status);
    return result;
}

struct HeadCase {
    std::string_view name;
    std::string head;
    std::string_view expected;  // summary, or "reject <status>"
};

// Bytes after the head that belong to the body or the next request.
constexpr std::string_view kFollowing = "NEXT";

const std::vector<HeadCase>& headCases() {
    static const std::vector<HeadCase> cases = {
        {"smallest head, HTTP/1.0 closes", "GET / HTTP/1.0\r\n\r\n",
         "GET HTTP/1.0 / path=/ length=0 chunked=false body=0 close=true continue=false"},
        {"17 bytes", "GET / HTTP/1.\r\n\r\n", "reject 400"},
        {"lower-case method and version", "get /a%20b HTTP/1.1\r\nHost: Peer\r\n\r\n",
         "GET HTTP/1.1 /a%20b path=/a b length=0 chunked=false body=0 close=false continue=false [host=Peer]"},
        {"lower-case version", "GET / http/1.1\r\n\r\n",
         "GET HTTP/1.1 / path=/ length=0 chunked=false body=0 close=false continue=false"},
        {"leading empty line", "\r\nGET / HTTP/1.1\r\n\r\n",
         "GET HTTP/1.1 / path=/ length=0 chunked=false body=0 close=false continue=false"},
        {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", "reject 505"},
        {"tab", "GET / HTTP/1.1\r\nX:\ta\r\n\r\n", "reject 400"},
        {"byte from 0x80", "GET /\xC3\xA4 HTTP/1.1\r\n\r\n", "reject 400"},
        {"unknown method", "TRACE / HTTP/1.1\r\n\r\n", "reject 405"},
        {"bad escape", "GET /a%zz HTTP/1.1\r\n\r\n", "reject 400"},
        {"bad port", "GET https://peer:0/ HTTP/1.1\r\n\r\n", "reject 400"},
        {"request line too short", "GET /\r\nHost: abcdefgh\r\n\r\n", "reject 400"},
        {"header without colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", "reject 400"},
        {"header with leading colon", "GET / HTTP/1.1\r\n:x: y\r\n\r\n", "reject 400"},
        {"empty name", "GET / HTTP/1.1\r\n  : y\r\n\r\n", "reject 400"},
        {"empty value", "GET / HTTP/1.1\r\nAccept: \r\n\r\n", "reject 400"},
        {"bare line feed line", "GET / HTTP/1.1\r\nA: b\n\nC: d\r\n\r\n", "reject 400"},
        {"empty Keep-Alive keeps HTTP/1.0 open", "GET / HTTP/1.0\r\nKeep-Alive:\r\n\r\n",
         "GET HTTP/1.0 / path=/ length=0 chunked=false body=0 close=false continue=false [connection=keep-alive]"},
        {"HTTP/1.0 Connection Keep-Alive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
         "GET HTTP/1.0 / path=/ length=0 chunked=false body=0 close=false continue=false [connection=keep-alive]"},
        {"only the exact close closes", "GET / HTTP/1.1\r\nConnection: close, te\r\n\r\n",
         "GET HTTP/1.1 / path=/ length=0 chunked=false body=0 close=false continue=false [connection=close, te]"},
        {"close", "GET / HTTP/1.1\r\nConnection: Close\r\n\r\n",
         "GET HTTP/1.1 / path=/ length=0 chunked=false body=0 close=true continue=false [connection=close]"},
        {"GET announcing a body", "GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", "reject 400"},
        {"length with plus", "PUT /f HTTP/1.1\r\nContent-Length: +5\r\n\r\n", "reject 400"},
        {"length in hex", "PUT /f HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", "reject 400"},
        {"length that overflows", "PUT /f HTTP/1.1\r\nContent-Length: 9223372036854775808\r\n\r\n", "reject 400"},
        {"length with leading zeros", "PUT /f HTTP/1.1\r\nContent-Length: 007\r\n\r\n",
         "PUT HTTP/1.1 /f path=/f length=7 chunked=false body=1 close=false continue=false [content-length=007]"},
        {"largest length", "PUT /f HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n\r\n",
         "PUT HTTP/1.1 /f path=/f length=9223372036854775807 chunked=false body=1 close=false continue=false "
         "[content-length=9223372036854775807]"},
        {"100-continue", "PUT /f HTTP/1.1\r\nContent-Length: 3\r\nExpect: 100-Continue\r\n\r\n",
         "PUT HTTP/1.1 /f path=/f length=3 chunked=false body=1 close=false continue=true "
         "[content-length=3] [expect=100-continue]"},
        {"chunked PUT", "PUT /f HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n",
         "PUT HTTP/1.1 /f path=/f length=0 chunked=true body=1 close=false continue=false "
         "[transfer-encoding=chunked]"},
        {"chunked GET is discarded, not parsed as a head", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         "GET HTTP/1.1 / path=/ length=0 chunked=true body=2 close=false continue=false "
         "[transfer-encoding=chunked]"},
        {"other coding", "PUT /f HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", "reject 400"},
        {"PROPFIND without body", "PROPFIND / HTTP/1.1\r\nContent-Length: 0\r\nDepth: Infinity\r\n\r\n",
         "PROPFIND HTTP/1.1 / path=/ length=0 chunked=false body=0 close=false continue=false "
         "[content-length=0] [depth=infinity]"},
        {"LOCK without length routes at once", "LOCK /f HTTP/1.1\r\n\r\n",
         "LOCK HTTP/1.1 /f path=/f length=0 chunked=false body=0 close=false continue=false"},
        {"MKCOL with zero length", "MKCOL /d HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
         "MKCOL HTTP/1.1 /d path=/d length=0 chunked=false body=0 close=false continue=false [content-length=0]"},
        {"header rules", "PUT /f HTTP/1.1\r\n Accept : a \r\naccept:b\r\nContent-Length: 2\r\ncontent-length: 002\r\n"
                         "Destination: https://Peer/X\r\nUser-Agent: Mini\r\nX-Other: MiXeD\r\n\r\n",
         "PUT HTTP/1.1 /f path=/f length=2 chunked=false body=1 close=false continue=false [accept=a, b] "
         "[content-length=002] [destination=https://Peer/X] [user-agent=Mini] [x-other=mixed]"},
        // A proxy in between could frame the body by the other length and smuggle a request in.
        {"two different lengths", "PUT /f HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 2\r\n\r\n", "reject 400"},
        {"a valid length beside an invalid one", "PUT /f HTTP/1.1\r\nContent-Length: x\r\nContent-Length: 2\r\n\r\n",
         "reject 400"},
        // Decoding would end the path at the NUL and name another file.
        {"NUL in the path", "GET /a.txt%00.html HTTP/1.1\r\n\r\n", "reject 400"},
    };
    return cases;
}

TEST(RequestParserTest, DecidesEachHeadAndLeavesTheFollowingBytes) {
    for (const auto& c : headCases()) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.head + std::string(kFollowing);
        const Result result = parseInPieces(bytes, {});
        EXPECT_EQ(result.summary, c.expected);
        if (result.status == ParseStatus::good) {
            EXPECT_EQ(result.consumed, c.head.size());
        }
    }
}

TEST(RequestParserTest, HeadSplitAtEveryOffsetParsesTheSame) {
    for (const auto& c : headCases()) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.head + std::string(kFollowing);
        const Result whole = parseInPieces(bytes, {});
        for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
            SCOPED_TRACE(cut);
            const Result split = parseInPieces(bytes, {cut});
            EXPECT_EQ(split.summary, whole.summary);
            EXPECT_EQ(split.consumed, whole.consumed);
        }
        std::vector<std::size_t> every_byte;
        for (std::size_t cut = 1; cut < bytes.size(); ++cut) every_byte.push_back(cut);
        EXPECT_EQ(parseInPieces(bytes, every_byte).summary, whole.summary);
    }
}

TEST(RequestParserTest, HeadOfAtMost8192BytesIsRead) {
    const std::string start = "GET / HTTP/1.1\r\nX-Fill: ";
    const std::string head = start + std::string(8192 - start.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(head.size(), RequestParser::kMaxHeadSize);
    EXPECT_EQ(parseInPieces(head + "b", {4000}).status, ParseStatus::good);
}

TEST(RequestParserTest, LongerHeadClosesWithoutReply) {
    const std::string start = "GET / HTTP/1.1\r\nX-Fill: ";
    const std::string head = start + std::string(8192 - start.size() - 3, 'a') + "\r\n\r\n";
    RequestParser parser(davRules());
    const auto outcome = parser.parse(parserBytesOf(head));
    EXPECT_EQ(outcome.status, ParseStatus::bad);
    EXPECT_EQ(outcome.consumed, RequestParser::kMaxHeadSize);
    EXPECT_EQ(parser.rejectStatus(), RejectStatus::noReply);
}

TEST(RequestParserTest, ResetReadsTheNextHead) {
    RequestParser parser(davRules());
    const std::string two = "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n";
    const auto first = parser.parse(parserBytesOf(two));
    ASSERT_EQ(first.status, ParseStatus::good);
    EXPECT_EQ(parser.head().request->path, "/a");
    EXPECT_EQ(parser.parse(parserBytesOf("more")).consumed, 0u);  // a decided parser takes nothing
    parser.reset();
    const auto second = parser.parse(parserBytesOf(two).subspan(first.consumed));
    ASSERT_EQ(second.status, ParseStatus::good);
    EXPECT_EQ(parser.head().request->path, "/b");
    EXPECT_EQ(parser.head().request->FindHeader("host"), "");
}

}  // namespace
