#include "universe/transport/http/http_response.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using Velmar::Http::FileResponse;

constexpr std::size_t kPiece = 8192;
// Four pieces: what one write of the connection carries.
constexpr std::size_t kSeveralPieces = 4 * kPiece;

// Bytes that differ from one offset to the next, so a piece read from the wrong place shows.
std::string counting(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return text;
}

// Reads the body in pieces of `piece` bytes, as the connection does; empty on a failed read.
std::optional<std::string> drain(FileResponse& response, std::size_t piece) {
    std::string all;
    std::vector<std::uint8_t> buffer(piece);
    for (;;) {
        const auto n = response.ReadBody(buffer);
        if (!n) return std::nullopt;
        all.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
        if (*n < piece) return all;
    }
}

class FileResponseTest : public ::testing::Test {
protected:
    std::filesystem::path write(std::size_t size) {
        const auto path = dir_.path() / ("f" + std::to_string(size));
        std::ofstream(path, std::ios::binary) << counting(size);
        return path;
    }

    tests::TempDir dir_;
};

// Sizes around a piece and around a write of several pieces, whole and by ranges that start and
// end inside pieces: the bytes out are the file's bytes, in order.
TEST_F(FileResponseTest, HandsOutTheFileBytesWholeAndByRange) {
    const std::size_t several = kSeveralPieces;
    const struct {
        std::size_t size;
        std::int64_t start, length;  // length -1: the whole file, no range selected
        std::size_t piece;
    } cases[] = {
        {0, 0, -1, kPiece},
        {1024, 0, -1, kPiece},
        {kPiece, 0, -1, kPiece},
        {kPiece + 1, 0, -1, kPiece},
        {several, 0, -1, kPiece},
        {several + 1, 0, -1, kPiece},
        {3 * several + 5000, 0, -1, kPiece},
        {3 * several + 5000, 0, -1, 5000},  // pieces that do not divide a write
        {3 * several + 5000, 100, 2 * several, kPiece},
        {3 * several + 5000, 3 * several - 10, 5010, kPiece},
        {1000, 500, 500, kPiece},
        {1000, 0, 1, kPiece},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " start " + std::to_string(c.start) + " length " +
                     std::to_string(c.length) + " piece " + std::to_string(c.piece));
        auto response = FileResponse::open(write(c.size));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->ContentLength(), static_cast<std::int64_t>(c.size));
        std::string expected = counting(c.size);
        if (c.length >= 0) {
            ASSERT_TRUE(response->SelectRange(c.start, c.length));
            expected = expected.substr(static_cast<std::size_t>(c.start), static_cast<std::size_t>(c.length));
        }
        const auto body = drain(*response, c.piece);
        ASSERT_TRUE(body);
        EXPECT_EQ(*body, expected);
    }
}

// Ranges served one after the other, as a multipart reply does, each from its own offset even
// when the previous one was left half read.
TEST_F(FileResponseTest, EachSelectedRangeStartsAtItsOwnOffset) {
    const std::size_t size = 4 * kSeveralPieces;
    const std::string bytes = counting(size);
    auto response = FileResponse::open(write(size));
    ASSERT_TRUE(response);
    std::vector<std::uint8_t> buffer(kPiece);
    for (const std::int64_t start : {std::int64_t{10}, std::int64_t{70000}, std::int64_t{20}}) {
        SCOPED_TRACE(start);
        ASSERT_TRUE(response->SelectRange(start, 9000));
        const auto n = response->ReadBody(buffer);
        ASSERT_EQ(n, kPiece);
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), bytes.substr(static_cast<std::size_t>(start), kPiece));
    }
    EXPECT_FALSE(response->SelectRange(static_cast<std::int64_t>(size) - 10, 11));
}

// A file cut short after its length was announced: what it still holds goes out, then the read
// fails instead of handing out bytes it no longer has.
TEST_F(FileResponseTest, FileThatShrankFailsOnceItsBytesRunOut) {
    const std::size_t size = 3 * kSeveralPieces;
    const auto path = write(size);
    auto response = FileResponse::open(path);
    ASSERT_TRUE(response);
    std::filesystem::resize_file(path, 2 * kPiece + 100);
    std::vector<std::uint8_t> buffer(kPiece);
    std::string sent;
    std::optional<std::size_t> n;
    while ((n = response->ReadBody(buffer)) && *n == kPiece) sent.append(buffer.begin(), buffer.end());
    EXPECT_FALSE(n);
    EXPECT_EQ(sent, counting(2 * kPiece));
}

}  // namespace
