#include "core/pipe_frame_parser.hpp"
#include "core/pipe_frame.hpp"

#include <gtest/gtest.h>

namespace {

using core::ParsedPipeFrame;
using core::PipeFrameParser;

// Heap bounds for the tests: a device name may carry up to 1 KiB, no other heap code exists.
std::uint32_t testHeapBound(std::uint8_t code) { return code == 163 ? 1024 : 0; }

PipeFrameParser engineParser() {
    return PipeFrameParser(core::kPipeMagicToEngine, core::kPipeInlinePayloadToEngine, &testHeapBound);
}

struct SeenFrame {
    std::uint8_t code, parameter;
    std::uint32_t length;
    core::Bytes payload;
    bool bad;
    bool operator==(const SeenFrame&) const = default;
};

std::vector<SeenFrame> feedInPieces(const core::Bytes& stream, std::vector<std::size_t> cuts) {
    auto parser = engineParser();
    std::vector<SeenFrame> seen;
    auto record = [&](const ParsedPipeFrame& f) {
        seen.push_back({f.code, f.parameter, f.length, core::Bytes(f.payload.begin(), f.payload.end()), f.bad});
    };
    std::size_t start = 0;
    cuts.push_back(stream.size());
    for (std::size_t cut : cuts) {
        EXPECT_EQ(parser.feed(core::ByteView(stream).subspan(start, cut - start), record), PipeFrameParser::Status::ok);
        start = cut;
    }
    return seen;
}

core::Bytes frame(std::uint8_t code, std::uint8_t parameter, const core::Bytes& payload) {
    core::Bytes out{0xEF, 0xCC, code, parameter, static_cast<std::uint8_t>(payload.size()),
                    static_cast<std::uint8_t>(payload.size() >> 8), static_cast<std::uint8_t>(payload.size() >> 16)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

TEST(PipeFrameParser, SplitAtEveryOffsetParsesTheSame) {
    // garbage, a hello, a zero-length frame, an EF followed by other bytes, a heap frame
    core::Bytes stream{0x00, 0x13};
    const auto hello = frame(15, 0, {1, 2, 3, 4, 5, 6, 7, 8});
    stream.insert(stream.end(), hello.begin(), hello.end());
    const auto drag_end = frame(67, 0, {});
    stream.insert(stream.end(), drag_end.begin(), drag_end.end());
    stream.insert(stream.end(), {0xEF, 0x01, 0x02});  // waits for CC: these are skipped
    const auto rename = frame(163, 2, {'P', 'h', 'o', 'n', 'e', 0});
    stream.insert(stream.end(), rename.begin(), rename.end());

    const std::vector<SeenFrame> expected{
        {15, 0, 8, {1, 2, 3, 4, 5, 6, 7, 8}, false},
        {67, 0, 0, {}, false},
        {163, 2, 6, {'P', 'h', 'o', 'n', 'e', 0}, false},
    };
    EXPECT_EQ(feedInPieces(stream, {}), expected);
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(feedInPieces(stream, {cut}), expected);
    }
}

TEST(PipeFrameParser, EFThenOtherBytesSkipsUntilCC) {
    // "an EF followed by other bytes keeps the parser waiting for CC": the 0x0F after it is skipped
    // and the CC that follows starts the header.
    const core::Bytes stream{0xEF, 0x0F, 0xCC, 18, 0, 4, 0, 0, 1, 0, 0, 0};
    const std::vector<SeenFrame> expected{{18, 0, 4, {1, 0, 0, 0}, false}};
    EXPECT_EQ(feedInPieces(stream, {}), expected);
}

TEST(PipeFrameParser, InlineFramesLongerThan36BytesAreConsumedAndMarkedBad) {
    struct Case {
        std::size_t length;
        bool bad;
    };
    for (const auto c : {Case{36, false}, Case{37, true}, Case{200, true}}) {
        SCOPED_TRACE(c.length);
        auto stream = frame(15, 0, core::Bytes(c.length, 0x5A));
        const auto next = frame(67, 0, {});
        stream.insert(stream.end(), next.begin(), next.end());
        auto seen = feedInPieces(stream, {});
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].bad, c.bad);
        EXPECT_EQ(seen[0].payload.size(), 36u > c.length ? c.length : 36u);
        EXPECT_EQ(seen[1].code, 67);  // the stream stays in step
    }
}

TEST(PipeFrameParser, HeapFrameAboveItsBoundIsRefusedBeforeAllocation) {
    auto parser = engineParser();
    const core::Bytes head{0xEF, 0xCC, 163, 0, 0x01, 0x04, 0x00};  // 1025 bytes for a device name
    int frames = 0;
    EXPECT_EQ(parser.feed(head, [&](const ParsedPipeFrame&) { ++frames; }), PipeFrameParser::Status::oversized);
    EXPECT_EQ(frames, 0);
    const core::Bytes unknown{0xEF, 0xCC, 0x90, 0, 0x01, 0x00, 0x00};  // no such heap command
    EXPECT_EQ(parser.feed(unknown, [&](const ParsedPipeFrame&) { ++frames; }), PipeFrameParser::Status::oversized);
}

TEST(PipeFrameParser, TheDesktopProgramsDirectionHasItsOwnMagicAndCapacity) {
    PipeFrameParser parser(core::kPipeMagicToCenter, core::kPipeInlinePayloadToCenter, &testHeapBound);
    std::vector<std::pair<std::uint8_t, std::size_t>> seen;
    auto record = [&](const ParsedPipeFrame& f) {
        if (!f.bad) seen.emplace_back(f.code, f.payload.size());
    };
    core::Bytes stream = frame(15, 0, {});  // EF CC: not this direction, skipped
    core::Bytes hello{0xEE, 0xCC, 15, 0, 88, 0, 0};
    hello.resize(hello.size() + 88, 0x11);
    stream.insert(stream.end(), hello.begin(), hello.end());
    core::Bytes too_long{0xEE, 0xCC, 17, 1, 89, 0, 0};
    too_long.resize(too_long.size() + 89, 0x22);
    stream.insert(stream.end(), too_long.begin(), too_long.end());
    stream.insert(stream.end(), {0xEE, 0xCC, 22, 255, 0, 0, 0});
    EXPECT_EQ(parser.feed(stream, record), PipeFrameParser::Status::ok);
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint8_t, std::size_t>>{{15, 88}, {22, 0}}));
}

}  // namespace
