#include "center/receiver/request/request_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Velmar::Http::Receiver;
using Status = RequestReader::Status;

core::ByteView bytesOf(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// A reader whose sink keeps the body in a string and records what was opened.
class RequestReaderTest : public testing::Test {
protected:
    explicit RequestReaderTest(std::uint64_t limit = 1000)
        : reader_(limit, {[this](HttpRequest&, std::int64_t length, bool chunked) {
                              opened_ = chunked ? "chunked" : std::to_string(length);
                              return open_ok_;
                          },
                          [this](HttpRequest&, core::ByteView bytes) {
                              body_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                              return true;
                          }}) {}

    // Feeds the text in pieces of `step` bytes while the reader wants more.
    RequestReader::Outcome feed(std::string_view text, std::size_t step = std::string_view::npos) {
        RequestReader::Outcome total{Status::needMore, 0};
        while (total.status == Status::needMore && total.consumed < text.size()) {
            const auto outcome = reader_.feed(bytesOf(text.substr(total.consumed, step)));
            total = {outcome.status, total.consumed + outcome.consumed};
        }
        return total;
    }

    RequestReader reader_;
    std::string opened_;
    std::string body_;
    bool open_ok_ = true;
};

TEST_F(RequestReaderTest, ReadsTheRequestLineAndHeaders) {
    const std::string text =
        "  options rtsp://Host:7000/a%20b RTSP/1.0\r\nCSeq: 5\r\nX-Thing :  Some Value \r\nx-thing: Two\r\n"
        "Authorization: Digest A=B\r\nContent-Length: 0\r\ncontent-length: 00\r\n\r\nNEXT";
    const auto outcome = feed(text);
    ASSERT_EQ(outcome.status, Status::done);
    EXPECT_EQ(outcome.consumed, text.size() - 4);
    const auto request = reader_.takeRequest();
    EXPECT_EQ(request->method, "OPTIONS");
    EXPECT_EQ(request->protocol, "RTSP/1.0");
    EXPECT_EQ(request->uri.text, "rtsp://host:7000/a%20b");
    EXPECT_EQ(request->path, u"/a b");
    EXPECT_EQ(request->headers, (std::map<std::string, std::string, std::less<>>{{"authorization", "Digest A=B"},
                                                                                 {"content-length", "00"},
                                                                                 {"cseq", "5"},
                                                                                 {"x-thing", "some value, two"}}));
    EXPECT_EQ(opened_, "");
}

TEST_F(RequestReaderTest, RefusesBadHeads) {
    struct Case {
        const char* name;
        std::string head;
        std::uint32_t status;
        bool headers_known;    // the failed request carries its headers (for the reply's CSeq)
    };
    const Case cases[] = {
        {"tab", "OPTIONS * RTSP/1.0\r\nCSeq:\t1\r\n\r\n", 400, false},
        {"byte above 0x7F", "OPTIONS * RTSP/1.0\r\nCSeq: \x80\r\n\r\n", 400, false},
        {"head of 17 bytes", "GET * RTSP/1.\r\n\r\n", 400, false},
        {"unknown method", "PAUSE * RTSP/1.0\r\nCSeq: 1\r\n\r\n", 405, false},
        {"line remainder under 11", "OPTIONS *RTSP/1.0\r\n\r\n", 400, false},
        {"target the grammar rejects", "OPTIONS /a\"b RTSP/1.0\r\n\r\n", 400, false},
        {"bad escape", "OPTIONS /a%zz RTSP/1.0\r\n\r\n", 400, false},
        {"header without colon", "OPTIONS * RTSP/1.0\r\nCSeq 1\r\n\r\n", 400, false},
        {"header starting with colon", "OPTIONS * RTSP/1.0\r\n:x\r\n\r\n", 400, false},
        {"empty value", "OPTIONS * RTSP/1.0\r\nCSeq: \r\n\r\n", 400, false},
        {"empty line inside the head", "OPTIONS * RTSP/1.0\r\nA: b\n\r\nCSeq: 1\r\n\r\n", 400, false},
        {"signed length", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nContent-Length: +5\r\n\r\n", 400, true},
        {"hexadecimal length", "GET / RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 0x10\r\n\r\n", 400, true},
        {"length past 2^63", "GET / RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 9223372036854775808\r\n\r\n", 400, true},
        {"two different lengths", "SET_PARAMETER / RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 2\r\nContent-Length: 4\r\n\r\n", 400,
         false},
        {"body on OPTIONS", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 3\r\n\r\n", 400, true},
        {"other protocol", "OPTIONS * HTTP/1.1\r\nCSeq: 1\r\n\r\n", 505, true},
        {"length above the limit", "SET_PARAMETER / RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 1001\r\n\r\n", 500, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reader_.reset();
        const auto outcome = feed(c.head);
        ASSERT_EQ(outcome.status, Status::failed);
        EXPECT_EQ(reader_.errorStatus(), c.status);
        EXPECT_EQ(reader_.request() && !reader_.request()->FindHeader("cseq").empty(), c.headers_known);
        // The head is used up to its end, so a kept connection reads the next request after it.
        EXPECT_EQ(outcome.consumed, c.head.size());
    }
}

TEST_F(RequestReaderTest, HeadOf2048BytesIsReadAndOneMoreClosesWithoutReply) {
    const std::string start = "OPTIONS * RTSP/1.0\r\nX: ";
    const std::string fits = start + std::string(2048 - start.size() - 4, 'a') + "\r\n\r\n";
    EXPECT_EQ(feed(fits, 100).status, Status::done);
    reader_.reset();
    const std::string over = start + std::string(2049 - start.size() - 4, 'a') + "\r\n\r\n";
    EXPECT_EQ(feed(over, 100).status, Status::failed);
    EXPECT_EQ(reader_.errorStatus(), 0u);
}

TEST_F(RequestReaderTest, ReadsBodiesByLengthAndChunked) {
    struct Case {
        const char* name;
        std::string request;
        std::string opened;
        std::string body;
    };
    const Case cases[] = {
        {"length", "SET_PARAMETER / RTSP/1.0\r\nContent-Length: 5\r\n\r\nhello", "5", "hello"},
        {"SETUP without body", "SETUP /s RTSP/1.0\r\nCSeq: 1\r\n\r\n", "", ""},
        {"GET with length 0", "GET /info RTSP/1.0\r\nContent-Length: 0\r\n\r\n", "", ""},
        {"one chunk", "SETUP /p RTSP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "chunked", "hello"},
        {"extensions", "SETUP /p RTSP/1.0\r\nTransfer-Encoding: Chunked\r\n\r\n5;a=b\r\nhello\r\n2\r\n!!\r\n0;x\r\n\r\n",
         "chunked", "hello!!"},
        {"chunked wins over a length", "SETUP /s RTSP/1.0\r\nContent-Length: 9\r\nTransfer-Encoding: chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n",
         "chunked", "0123456789"},
    };
    for (const Case& c : cases) {
        for (const std::size_t step : {std::string_view::npos, std::size_t{1}}) {
            SCOPED_TRACE(testing::Message() << c.name << ", step " << step);
            reader_.reset();
            opened_.clear();
            body_.clear();
            const std::string text = c.request + "OPTIONS";
            const auto outcome = feed(text, step);
            ASSERT_EQ(outcome.status, Status::done);
            EXPECT_EQ(outcome.consumed, c.request.size());
            EXPECT_EQ(opened_, c.opened);
            EXPECT_EQ(body_, c.body);
        }
    }
}

TEST_F(RequestReaderTest, RefusesBadChunksAndBodiesPastTheLimit) {
    const std::string head = "SETUP /p RTSP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* name;
        std::string chunks;
        std::uint32_t status;
    };
    const Case cases[] = {
        {"space before the CR", "5 \r\nhello\r\n0\r\n\r\n", 400},
        {"no size", ";x\r\nhello\r\n0\r\n\r\n", 400},
        {"negative size", "-5\r\nhello\r\n0\r\n\r\n", 400},
        {"size past 2^63", "8000000000000000\r\n", 400},
        {"data not ended by CR LF", "5\r\nhelloX\r\n0\r\n\r\n", 400},
        {"trailer field", "5\r\nhello\r\n0\r\nX-Trailer: 1\r\n\r\n", 400},
        {"chunks past the limit", "3E8\r\n" + std::string(1000, 'x') + "\r\n1\r\n", 500},
        {"size line too long", std::string(3000, '0'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reader_.reset();
        const auto outcome = feed(head + c.chunks);
        ASSERT_EQ(outcome.status, Status::failed);
        EXPECT_EQ(reader_.errorStatus(), c.status);
    }
}

TEST_F(RequestReaderTest, BodyThatCannotBeStoredIs500) {
    open_ok_ = false;
    EXPECT_EQ(feed("SET_PARAMETER / RTSP/1.0\r\nContent-Length: 1\r\n\r\nx").status, Status::failed);
    EXPECT_EQ(reader_.errorStatus(), 500u);
}

TEST_F(RequestReaderTest, BytesDueNeverReachIntoTheNextRequest) {
    const std::string head = "SET_PARAMETER / RTSP/1.0\r\nContent-Length: 10\r\n\r\n";
    EXPECT_FALSE(reader_.started());
    EXPECT_EQ(feed("SET").consumed, 3u);
    EXPECT_TRUE(reader_.started());
    EXPECT_EQ(reader_.bytesDue(), 0u);
    reader_.feed(bytesOf(head.substr(3) + "abc"));
    EXPECT_EQ(reader_.bytesDue(), 7u);
}

}  // namespace
