#include "universe/transport/http/request_body_reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using namespace Velmar::Http;

core::ByteView bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Records what the reader hands over.
struct Recorder {
    std::string body;
    std::vector<std::size_t> pieces;
    bool accept = true;

    RequestBodyReader::Sink sink() {
        return [this](core::ByteView piece) {
            pieces.push_back(piece.size());
            body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return accept;
        };
    }
};

struct ReadResult {
    ParseStatus status = ParseStatus::needMore;
    RejectStatus reject = RejectStatus::noReply;
    std::size_t consumed = 0;
    std::string body;
    std::int64_t length = 0;
};

ReadResult readChunked(std::string_view bytes, const std::vector<std::size_t>& cuts) {
    Recorder recorder;
    auto reader = RequestBodyReader::chunked(recorder.sink());
    ReadResult result;
    std::size_t start = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(bytes.size());
    for (std::size_t end : ends) {
        const auto outcome = reader.feed(bytesOf(bytes.substr(start, end - start)));
        result.consumed += outcome.consumed;
        result.status = outcome.status;
        if (outcome.status != ParseStatus::needMore) break;
        start = end;
    }
    result.reject = reader.rejectStatus();
    result.body = recorder.body;
    result.length = reader.contentLength();
    return result;
}

TEST(RequestBodyReaderTest, KnownLengthIsHandedOverInTheOrderAndPiecesItArrived) {
    const std::string body(20000, 'b');
    Recorder recorder;
    auto reader = RequestBodyReader::withLength(20000, recorder.sink());
    std::size_t at = 0;
    for (std::size_t piece : {100u, 8192u, 8192u}) {
        const auto outcome = reader.feed(bytesOf(std::string_view(body).substr(at, piece)));
        EXPECT_EQ(outcome.status, ParseStatus::needMore);
        EXPECT_EQ(outcome.consumed, piece);
        at += piece;
    }
    const std::string rest = body.substr(at) + "NEXT";
    const auto last = reader.feed(bytesOf(rest));
    EXPECT_EQ(last.status, ParseStatus::good);
    EXPECT_EQ(last.consumed, 3516u);
    EXPECT_EQ(recorder.pieces, (std::vector<std::size_t>{100, 8192, 8192, 3516}));
    EXPECT_EQ(recorder.body, body);
}

TEST(RequestBodyReaderTest, NoPieceIsLargerThan8192Bytes) {
    const std::string bytes = std::string(20000, 'b') + "NEXT";
    Recorder recorder;
    auto reader = RequestBodyReader::withLength(20000, recorder.sink());
    const auto outcome = reader.feed(bytesOf(bytes));
    EXPECT_EQ(outcome.status, ParseStatus::good);
    EXPECT_EQ(outcome.consumed, 20000u);
    EXPECT_EQ(recorder.pieces, (std::vector<std::size_t>{8192, 8192, 3616}));
}

TEST(RequestBodyReaderTest, StoreFailureAnswers500) {
    Recorder recorder;
    recorder.accept = false;
    auto reader = RequestBodyReader::withLength(5, recorder.sink());
    EXPECT_EQ(reader.feed(bytesOf("abcde")).status, ParseStatus::bad);
    EXPECT_EQ(reader.rejectStatus(), RejectStatus::internalError);

    auto chunked = RequestBodyReader::chunked(recorder.sink());
    EXPECT_EQ(chunked.feed(bytesOf("3\r\nabc\r\n")).status, ParseStatus::bad);
    EXPECT_EQ(chunked.rejectStatus(), RejectStatus::internalError);
}

struct ChunkedCase {
    std::string_view name;
    std::string bytes;
    std::optional<std::string> body;  // nothing when refused
    RejectStatus reject = RejectStatus::badRequest;
};

const std::vector<ChunkedCase>& chunkedCases() {
    static const std::vector<ChunkedCase> cases = {
        {"two chunks", "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n", "abcdefg"},
        {"extensions are skipped", "5;name=value\r\nhello\r\n0;last\r\n\r\n", "hello"},
        {"either case of hex digits", "A\r\n0123456789\r\na\r\nABCDEFGHIJ\r\n0\r\n\r\n", "0123456789ABCDEFGHIJ"},
        {"leading zeros", "0003\r\nabc\r\n000\r\n\r\n", "abc"},
        {"data holding CRLF", "4\r\n\r\n\r\n\r\n0\r\n\r\n", "\r\n\r\n"},
        {"space before CRLF", "5 \r\nhello\r\n0\r\n\r\n", std::nullopt},
        {"no digits", "\r\n", std::nullopt},
        {"only an extension", ";x\r\n", std::nullopt},
        {"negative size", "-1\r\n", std::nullopt},
        {"hex prefix", "0x3\r\nabc\r\n0\r\n\r\n", std::nullopt},
        {"bare line feed", "3\nabc\r\n0\r\n\r\n", std::nullopt},
        {"size that overflows", "8000000000000000\r\n", std::nullopt},
        {"data longer than its size", "3\r\nabcd\r\n0\r\n\r\n", std::nullopt},
        {"trailer field", "3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n", std::nullopt},
        {"size line longer than the read buffer", std::string(8193, '0'), std::nullopt, RejectStatus::noReply},
    };
    return cases;
}

TEST(RequestBodyReaderTest, ChunkedBodiesAndTheirFaults) {
    for (const auto& c : chunkedCases()) {
        SCOPED_TRACE(c.name);
        const ReadResult result = readChunked(c.bytes + "NEXT", {});
        if (c.body) {
            EXPECT_EQ(result.status, ParseStatus::good);
            EXPECT_EQ(result.body, *c.body);
            EXPECT_EQ(result.length, static_cast<std::int64_t>(c.body->size()));
            EXPECT_EQ(result.consumed, c.bytes.size());
        } else {
            EXPECT_EQ(result.status, ParseStatus::bad);
            EXPECT_EQ(result.reject, c.reject);
        }
    }
}

TEST(RequestBodyReaderTest, ChunkedBodySplitAtEveryOffsetReadsTheSame) {
    for (const auto& c : chunkedCases()) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.bytes + "NEXT";
        const ReadResult whole = readChunked(bytes, {});
        for (std::size_t cut = 1; cut < bytes.size(); cut += (bytes.size() > 100 ? 97 : 1)) {
            SCOPED_TRACE(cut);
            const ReadResult split = readChunked(bytes, {cut});
            EXPECT_EQ(split.status, whole.status);
            EXPECT_EQ(split.reject, whole.reject);
            EXPECT_EQ(split.body, whole.body);
            if (whole.status == ParseStatus::good) {
                EXPECT_EQ(split.consumed, whole.consumed);
            }
        }
    }
}

TEST(RequestBodyReaderTest, LargeChunkIsHandedOverInPiecesOfAtMost8192) {
    const std::string data(20000, 'c');
    const std::string bytes = "4e20\r\n" + data + "\r\n0\r\n\r\n";
    Recorder recorder;
    auto reader = RequestBodyReader::chunked(recorder.sink());
    EXPECT_EQ(reader.feed(bytesOf(bytes)).status, ParseStatus::good);
    EXPECT_EQ(recorder.pieces, (std::vector<std::size_t>{8192, 8192, 3616}));
    EXPECT_EQ(recorder.body, data);
}

TEST(RequestBodyReaderTest, EmptyKnownLengthIsCompleteAtOnce) {
    Recorder recorder;
    auto reader = RequestBodyReader::withLength(0, recorder.sink());
    const auto outcome = reader.feed(bytesOf("NEXT"));
    EXPECT_EQ(outcome.status, ParseStatus::good);
    EXPECT_EQ(outcome.consumed, 0u);
    EXPECT_TRUE(recorder.pieces.empty());
}

}  // namespace
