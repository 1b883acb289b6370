#include "universe/transport/http/range.hpp"

#include <gtest/gtest.h>

namespace {

using Velmar::Http::ByteRange;
using Velmar::Http::ParseRange;

TEST(RangeTest, ParsesRangeSetsOfATenByteBody) {
    struct Case {
        const char* header;
        std::optional<std::vector<ByteRange>> ranges;
    };
    const Case cases[] = {
        {"bytes=2-4", std::vector<ByteRange>{{2, 3}}},
        {"bytes=-3", std::vector<ByteRange>{{7, 3}}},
        {"bytes=5-", std::vector<ByteRange>{{5, 5}}},
        {"bytes=7-100", std::vector<ByteRange>{{7, 3}}},
        {"bytes=-100", std::vector<ByteRange>{{0, 10}}},
        {" bytes = 1-1 , 3-3 ", std::vector<ByteRange>{{1, 1}, {3, 1}}},
        {"bytes=0-1,10-20", std::vector<ByteRange>{{0, 2}}},  // a range past the end is skipped
        {"bytes=0-4,5-6", std::vector<ByteRange>{{0, 5}, {5, 2}}},  // touching ranges stay apart
        {"bytes=5-6,0-1", std::vector<ByteRange>{{0, 2}, {5, 2}}},  // sorted by offset
        {"bytes=10-20", std::nullopt},
        {"bytes=-0", std::nullopt},
        {"bytes=0-4,3-6", std::nullopt},  // overlap
        {"bytes=4-2", std::nullopt},
        {"items=0-1", std::nullopt},
        {"bytes=a-b", std::nullopt},
        {"bytes=-", std::nullopt},
        {"bytes=1-2,", std::nullopt},
        {"bytes=", std::nullopt},
        {"bytes 0-1", std::nullopt},
        {"bytes=+1-2", std::nullopt},
        {"bytes=0-99999999999999999999", std::nullopt},  // too large to read is malformed, not clamped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(ParseRange(c.header, 10), c.ranges);
    }
}

TEST(RangeTest, MultipartLengthCountsEveryByteOfTheBody) {
    const std::vector<ByteRange> ranges{{0, 2}, {5, 20000}};
    const auto layout = Velmar::Http::MakeMultipartLayout(ranges, 30000, "b0");
    ASSERT_EQ(layout.partHeaders.size(), 2u);
    EXPECT_EQ(layout.partHeaders[1], "\r\n--b0\r\nContent-Range: bytes 5-20004/30000\r\n\r\n");
    EXPECT_EQ(layout.closing, "\r\n--b0--\r\n");
    EXPECT_EQ(layout.contentType, "multipart/byteranges; boundary=b0");
    EXPECT_EQ(layout.contentLength, static_cast<std::int64_t>(layout.partHeaders[0].size() +
                                                              layout.partHeaders[1].size() + 2 + 20000 +
                                                              layout.closing.size()));
}

}  // namespace
