#include "universe/transport/http/reply.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace Velmar::Http;

constexpr char kDate[] = "Tue, 05 Mar 2024 07:08:09 GMT";

core::Bytes counting(std::size_t n) {
    core::Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>('a' + i % 26);
    return bytes;
}

// A file-like body that serves ranges.
class RangedResponse : public BufferResponse {
public:
    using BufferResponse::BufferResponse;
    bool ServesRanges() const override { return true; }
};

std::optional<std::string> boundary() { return std::string("B"); }

ReplyPlan plan(const HttpResponse& response, std::string_view range = "", std::string_view method = "GET") {
    auto planned = PlanReply(response, method, range, false, kDate, boundary);
    EXPECT_TRUE(std::holds_alternative<ReplyPlan>(planned));
    return std::holds_alternative<ReplyPlan>(planned) ? std::get<ReplyPlan>(planned) : ReplyPlan{};
}

// Every piece of the body, concatenated, with the size of each call's pieces.
std::string drain(HttpResponse& response, const ReplyPlan& planned, std::vector<std::size_t>* sizes = nullptr,
                  std::size_t pieces = 1) {
    ReplyBody body(response, planned);
    std::string all;
    bool last = false;
    while (!last) {
        ReplyBuffer piece;
        EXPECT_TRUE(body.next(piece, last, pieces));
        if (sizes) sizes->push_back(piece.size());
        all.append(piece.begin(), piece.end());
        if (all.size() > 1'000'000) break;
    }
    return all;
}

TEST(ReplyTest, BareRepliesCarryTheirFixedHeaders) {
    EXPECT_EQ(MakeBareReply(404, false, "", kDate),
              "HTTP/1.1 404 Not Found\r\nDate: Tue, 05 Mar 2024 07:08:09 GMT\r\nAccept-Ranges: bytes\r\n"
              "Content-Length: 0\r\nServer: Dorvex/Velmar\r\n\r\n");
    EXPECT_EQ(MakeBareReply(401, true, "Digest x", kDate),
              "HTTP/1.1 401 Unauthorized\r\nDate: Tue, 05 Mar 2024 07:08:09 GMT\r\nAccept-Ranges: bytes\r\n"
              "Content-Length: 0\r\nServer: Dorvex/Velmar\r\nConnection: close\r\nWWW-Authenticate: Digest x\r\n\r\n");
    // An unknown code keeps the space before the line end.
    EXPECT_EQ(MakeBareReply(299, false, "", kDate).substr(0, 15), "HTTP/1.1 299 \r\n");
    EXPECT_TRUE(StatusClosesConnection(400));
    EXPECT_TRUE(StatusClosesConnection(500));
    EXPECT_FALSE(StatusClosesConnection(401));
}

TEST(ReplyTest, SingleRangeOfAFileAnswers206) {
    RangedResponse response(200, counting(10));
    const auto planned = plan(response, "bytes=2-4");
    EXPECT_EQ(planned.head,
              "HTTP/1.1 206 Partial Content\r\nDate: Tue, 05 Mar 2024 07:08:09 GMT\r\nAccept-Ranges: bytes\r\n"
              "Content-Length: 3\r\nContent-Range: bytes 2-4/10\r\nServer: Dorvex/Velmar\r\n\r\n");
    EXPECT_EQ(drain(response, planned), "cde");
}

TEST(ReplyTest, UnsatisfiableRangeAnswers416) {
    RangedResponse response(200, counting(10));
    EXPECT_EQ(std::get<int>(PlanReply(response, "GET", "bytes=10-20", false, kDate, boundary)), 416);
    EXPECT_EQ(std::get<int>(PlanReply(response, "GET", "bytes=0-2,1-3", false, kDate, boundary)), 416);
    const auto no_boundary = [] { return std::optional<std::string>(); };
    EXPECT_EQ(std::get<int>(PlanReply(response, "GET", "bytes=0-1,3-4", false, kDate, no_boundary)), 500);
}

// Framing must match the length announced whatever the request asked.
TEST(ReplyTest, RangeIsIgnoredWhereItDoesNotApply) {
    struct Case {
        const char* name;
        int status;
        bool serves_ranges;
        std::size_t size;
    };
    const Case cases[] = {
        {"error body", 404, true, 10},
        {"multistatus", 207, true, 10},
        {"memory body", 200, false, 10},
        {"empty file", 200, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<HttpResponse> response;
        if (c.serves_ranges) response = std::make_unique<RangedResponse>(c.status, counting(c.size));
        else response = std::make_unique<BufferResponse>(c.status, counting(c.size));
        const auto planned = plan(*response, "bytes=2-4");
        EXPECT_EQ(planned.status, c.status);
        EXPECT_NE(planned.head.find("Content-Length: " + std::to_string(c.size) + "\r\n"), std::string::npos);
        EXPECT_EQ(planned.head.find("Content-Range"), std::string::npos);
        if (c.size > 0) EXPECT_EQ(drain(*response, planned).size(), c.size);
        else EXPECT_TRUE(planned.noBody);
    }
}

TEST(ReplyTest, HeadAnswersTheHeadOfGetWithoutBody) {
    RangedResponse response(200, counting(10));
    const auto get = plan(response);
    const auto head = plan(response, "", "HEAD");
    EXPECT_EQ(head.head, get.head);
    EXPECT_TRUE(head.noBody);
    EXPECT_FALSE(get.noBody);
}

TEST(ReplyTest, ResponseHeadersCannotOverrideTheFraming) {
    BufferResponse response(200, counting(4));
    response.headers = {{"Content-Length", "99"}, {"Content-Type", "text/plain"}, {"ETag", "\"x\""}};
    const auto planned = plan(response);
    EXPECT_NE(planned.head.find("Content-Length: 4\r\nContent-Type: text/plain\r\nETag: \"x\"\r\nServer: "),
              std::string::npos)
        << planned.head;
    EXPECT_EQ(planned.head.find("99"), std::string::npos);
}

// The head lists the connection's headers and the response's together in byte order of their
// names; the response's own Connection header stands for the connection's close.
TEST(ReplyTest, HeadersOfConnectionAndResponseMergeInNameOrder) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> headers;
        bool close;
        const char* expected;  // the head after Accept-Ranges
    };
    const Case cases[] = {
        {"none", {}, false, "Content-Length: 4\r\nServer: Dorvex/Velmar\r\n\r\n"},
        {"close", {}, true, "Connection: close\r\nContent-Length: 4\r\nServer: Dorvex/Velmar\r\n\r\n"},
        {"around and between",
         {{"Allow", "GET"}, {"DAV", "1"}, {"Server", "other"}, {"etag", "e"}, {"Zz", "z"}},
         true,
         "Allow: GET\r\nConnection: close\r\nContent-Length: 4\r\nDAV: 1\r\nServer: Dorvex/Velmar\r\nZz: z\r\n"
         "etag: e\r\n\r\n"},
        {"response's connection", {{"Connection", "Keep-Alive"}, {"A", "a"}}, true,
         "A: a\r\nConnection: Keep-Alive\r\nContent-Length: 4\r\nServer: Dorvex/Velmar\r\n\r\n"},
        {"response's connection without close", {{"Connection", "x"}}, false,
         "Connection: x\r\nContent-Length: 4\r\nServer: Dorvex/Velmar\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BufferResponse response(200, counting(4));
        response.headers = c.headers;
        const auto planned = PlanReply(response, "GET", "", c.close, kDate, boundary);
        ASSERT_TRUE(std::holds_alternative<ReplyPlan>(planned));
        EXPECT_EQ(std::get<ReplyPlan>(planned).head,
                  std::string("HTTP/1.1 200 OK\r\nDate: Tue, 05 Mar 2024 07:08:09 GMT\r\nAccept-Ranges: bytes\r\n") +
                      c.expected);
    }
}

TEST(ReplyTest, PlainBodiesGoOutInPiecesOf8192) {
    for (std::size_t size : {std::size_t{8192}, std::size_t{8193}, std::size_t{20000}}) {
        SCOPED_TRACE(size);
        BufferResponse response(200, counting(size));
        std::vector<std::size_t> sizes;
        const std::string body = drain(response, plan(response), &sizes);
        const core::Bytes expected = counting(size);
        EXPECT_EQ(body, std::string(expected.begin(), expected.end()));
        for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 8192u);
        EXPECT_EQ(sizes.back(), size % 8192 == 0 ? 8192 : size % 8192);
    }
}

TEST(ReplyTest, MultipartBodyMatchesItsContentLength) {
    RangedResponse response(200, counting(30000));
    const auto planned = plan(response, "bytes=9000-28999,0-1");
    ASSERT_EQ(planned.mode, BodyMode::multipart);
    const std::string body = drain(response, planned);
    EXPECT_EQ(static_cast<std::int64_t>(body.size()), planned.multipart.contentLength);
    const std::string start = "\r\n--B\r\nContent-Range: bytes 0-1/30000\r\n\r\nab\r\n--B\r\n";
    EXPECT_EQ(body.substr(0, start.size()), start);
    EXPECT_EQ(body.substr(body.size() - 9), "\r\n--B--\r\n");
}

TEST(ReplyTest, ChunkedBodyEndsWithOneLastChunk) {
    struct Case {
        std::size_t size;
        std::string tail;
    };
    // A body of whole pieces ends with a piece that is the last chunk alone.
    const Case cases[] = {{3, "3\r\nabc\r\n0\r\n\r\n"}, {0, "0\r\n\r\n"}, {8192, "\r\n0\r\n\r\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        BufferResponse response(200, counting(c.size), true);
        const auto planned = plan(response);
        EXPECT_NE(planned.head.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
        EXPECT_EQ(planned.head.find("Content-Length"), std::string::npos);
        EXPECT_FALSE(planned.noBody);
        const std::string body = drain(response, planned);
        ASSERT_GE(body.size(), c.tail.size());
        EXPECT_EQ(body.substr(body.size() - c.tail.size()), c.tail);
        EXPECT_EQ(body.find("0\r\n\r\n"), body.size() - 5);
    }
}

// A file that shrinks after its length was announced cannot complete its body.
TEST(ReplyTest, ShortReadFailsThePiece) {
    class Shrinking : public BufferResponse {
    public:
        Shrinking() : BufferResponse(200, counting(100)) {}
        std::optional<std::size_t> ReadBody(std::span<std::uint8_t> buffer) override {
            return BufferResponse::ReadBody(buffer.first(buffer.size() / 2));
        }
    } response;
    ReplyBody body(response, plan(response));
    ReplyBuffer piece;
    bool last = false;
    EXPECT_FALSE(body.next(piece, last));
}

// A write takes several pieces at once; the bytes must be those of the pieces one by one, framing
// included, and a body without framing is read in one go.
TEST(ReplyTest, SeveralPiecesAtOnceAreThePiecesOneByOne) {
    struct Case {
        const char* name;
        std::size_t size;
        bool chunked;
        const char* range;
        std::size_t reads_of_4;  // calls of four pieces that drain the body
    };
    const Case cases[] = {
        {"plain", 40000, false, "", 2},
        {"plain of whole writes", 32768, false, "", 1},
        {"chunked", 40000, true, "", 2},
        {"one range", 40000, false, "bytes=100-39999", 2},
        {"multipart", 40000, false, "bytes=9000-38999,0-1", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto make = [&]() -> std::unique_ptr<HttpResponse> {
            if (c.chunked) return std::make_unique<BufferResponse>(200, counting(c.size), true);
            return std::make_unique<RangedResponse>(200, counting(c.size));
        };
        auto one = make();
        auto four = make();
        std::vector<std::size_t> sizes;
        EXPECT_EQ(drain(*four, plan(*four, c.range), &sizes, 4), drain(*one, plan(*one, c.range)));
        EXPECT_EQ(sizes.size(), c.reads_of_4);
    }
}

// A piece that cannot be read ends the body; the pieces before it in the same write still count.
TEST(ReplyTest, FailedPieceKeepsThePiecesBeforeIt) {
    class FailsSecondRead : public BufferResponse {
    public:
        FailsSecondRead() : BufferResponse(200, counting(30000), true) {}
        std::optional<std::size_t> ReadBody(std::span<std::uint8_t> buffer) override {
            if (++reads_ == 2) return std::nullopt;
            return BufferResponse::ReadBody(buffer);
        }

    private:
        int reads_ = 0;
    } response;
    ReplyBody body(response, plan(response));
    ReplyBuffer out;
    bool last = false;
    EXPECT_FALSE(body.next(out, last, 4));
    constexpr std::size_t kFirstChunk = 6 + 8192 + 2;  // "2000\r\n", the payload, "\r\n"
    ASSERT_EQ(out.size(), kFirstChunk);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 6), "2000\r\n");
}

}  // namespace
