#include "core/pipe_channel_frame.hpp"

#include "core/filter_driver_codes.hpp"
#include "tests/support/hex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tests::hex;

struct SeenRecord {
    std::uint8_t code;
    std::uint8_t parameter;
    std::uint16_t length;
    core::Bytes payload;
    bool operator==(const SeenRecord&) const = default;
};

std::vector<SeenRecord> parse(core::PipeChannelParser& parser, const std::vector<core::Bytes>& chunks) {
    std::vector<SeenRecord> seen;
    for (const auto& chunk : chunks)
        parser.feed(chunk, [&](const core::PipeChannelRecord& r) {
            seen.push_back({r.code, r.parameter, r.length, core::Bytes(r.payload.begin(), r.payload.end())});
        });
    return seen;
}

std::vector<SeenRecord> parse(const std::vector<core::Bytes>& chunks) {
    core::PipeChannelParser parser;
    return parse(parser, chunks);
}

// Fixtures written from the frame layout: magic EF CC, code, parameter, u16 length, payload.
TEST(PipeChannelFrame, EncodesHelloTargetAndInput) {
    EXPECT_EQ(core::encodePipeChannelFrame(core::CHANNEL_MSG_TARGET, 2), hex("EF CC 5F 02 0000"));
    EXPECT_EQ(core::encodePipeChannelFrame(core::CHANNEL_MSG_TARGET, 255), hex("EF CC 5F FF 0000"));
    core::Bytes hello(8);
    core::storeLe64(hello.data(), core::CHANNEL_HELLO_VALUE);
    EXPECT_EQ(core::encodePipeChannelFrame(core::CHANNEL_MSG_HELLO, 0, hello), hex("EF CC 5F 00 0800 564C4D52484C5031"));
    EXPECT_TRUE(core::isChannelHello(hello));
    const auto media = core::serialize(core::ChannelMediaKey{115, true});
    EXPECT_EQ(core::encodePipeChannelFrame(core::CHANNEL_MSG_INPUT, 2, media), hex("EF CC 60 02 0200 73 01"));
}

TEST(PipeChannelFrame, HelloNeedsExactlyItsValue) {
    const struct {
        const char* name;
        core::Bytes payload;
        bool hello;
    } cases[] = {
        {"the value", hex("564C4D52484C5031"), true},
        {"another value", hex("564C4D52484C5032"), false},
        {"short", hex("564C4D52484C50"), false},
        {"the value and more", hex("564C4D52484C5031 00"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::isChannelHello(c.payload), c.hello);
    }
}

TEST(PipeChannelFrame, InputRecordsNeedTheirKindsExactLength) {
    // A keyboard record: UnitId 0, MakeCode 0x4B, Flags E0, ExtraInformation 0x11223344.
    const auto key = hex("0000 4B00 0200 0000 44332211");
    auto parsed = core::parseChannelInput(0, key);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(std::get<core::KEYBOARD_INPUT_DATA>(*parsed), (core::KEYBOARD_INPUT_DATA{0, 0x4B, 2, 0, 0x11223344}));

    // A mouse record moving by (-3, 5) with the re-injected tag.
    const auto mouse = hex("0000 0000 0000 0000 00000000 FDFFFFFF 05000000 FEFF3EFF");
    parsed = core::parseChannelInput(1, mouse);
    ASSERT_TRUE(parsed);
    const auto& m = std::get<core::MOUSE_INPUT_DATA>(*parsed);
    EXPECT_EQ(m.last_x, -3);
    EXPECT_EQ(m.last_y, 5);
    EXPECT_EQ(m.extra_information, core::REINJECTED_MOUSE_TAG);

    parsed = core::parseChannelInput(2, hex("73 01"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(std::get<core::ChannelMediaKey>(*parsed), (core::ChannelMediaKey{115, true}));

    const struct {
        const char* name;
        std::uint8_t kind;
        core::Bytes payload;
    } refused[] = {
        {"keyboard, one byte short", 0, hex("0000 4B00 0200 0000 443322")},
        {"keyboard, one byte long", 0, hex("0000 4B00 0200 0000 44332211 00")},
        {"mouse with a keyboard's length", 1, key},
        {"media key of one byte", 2, hex("73")},
        {"media key of three bytes", 2, hex("73 01 00")},
        {"unknown kind", 3, hex("73 01")},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(core::parseChannelInput(c.kind, c.payload));
    }
}

TEST(PipeChannelParser, RecordSplitAtEveryByteParsesAsWhole) {
    const auto frame = hex("EF CC 60 02 0200 73 01");
    const std::vector<SeenRecord> whole{{0x60, 2, 2, hex("73 01")}};
    for (std::size_t cut = 0; cut <= frame.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        core::PipeChannelParser parser;
        EXPECT_EQ(parse(parser, {core::Bytes(frame.begin(), frame.begin() + static_cast<long>(cut)),
                                 core::Bytes(frame.begin() + static_cast<long>(cut), frame.end())}),
                  whole);
    }
    core::PipeChannelParser parser;
    std::vector<core::Bytes> bytewise;
    for (auto byte : frame) bytewise.push_back({byte});
    EXPECT_EQ(parse(parser, bytewise), whole);
}

TEST(PipeChannelParser, WaitsForCcAfterEf) {
    const struct {
        const char* name;
        core::Bytes bytes;
        std::vector<SeenRecord> records;
    } cases[] = {
        {"EF 00 CC starts a record", hex("EF 00 CC 5F 03 0000"), {{0x5F, 3, 0, {}}}},
        {"noise before the magic", hex("00 CC 12 EF CC 5F FF 0000"), {{0x5F, 255, 0, {}}}},
        {"a second EF waits on", hex("EF EF 01 CC 5F 01 0000"), {{0x5F, 1, 0, {}}}},
        {"two records in one read", hex("EF CC 5F 00 0000 EF CC 60 02 0200 71 00"),
         {{0x5F, 0, 0, {}}, {0x60, 2, 2, hex("71 00")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse({c.bytes}), c.records);
    }
}

TEST(PipeChannelParser, DropsARecordLongerThanItKeepsAndStaysInStep) {
    // Length 1000: 64 bytes kept, 936 skipped, the record dropped, the next one parsed.
    core::Bytes stream = hex("EF CC 60 00 E803");
    stream.insert(stream.end(), 1000, 0xEF);
    const auto next = hex("EF CC 60 02 0200 72 01");
    stream.insert(stream.end(), next.begin(), next.end());
    EXPECT_EQ(parse({stream}), (std::vector<SeenRecord>{{0x60, 2, 2, hex("72 01")}}));

    // The same across reads of every size the pipe gives (at most 64 bytes each).
    core::PipeChannelParser parser;
    std::vector<core::Bytes> reads;
    for (std::size_t at = 0; at < stream.size(); at += 64)
        reads.emplace_back(stream.begin() + static_cast<long>(at),
                           stream.begin() + static_cast<long>(std::min(stream.size(), at + 64)));
    EXPECT_EQ(parse(parser, reads), (std::vector<SeenRecord>{{0x60, 2, 2, hex("72 01")}}));

    // 64 bytes exactly is still a record.
    core::Bytes full = hex("EF CC 61 00 4000");
    full.insert(full.end(), 64, 0x5A);
    EXPECT_EQ(parse({full}).size(), 1u);
}

TEST(PipeChannelParser, ResetForgetsAHalfRecord) {
    core::PipeChannelParser parser;
    EXPECT_TRUE(parse(parser, {hex("EF CC 60 02 0200 73")}).empty());
    parser.reset();
    EXPECT_EQ(parse(parser, {hex("01 EF CC 5F 00 0000")}), (std::vector<SeenRecord>{{0x5F, 0, 0, {}}}));
}

}  // namespace
