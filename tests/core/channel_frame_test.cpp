#include "core/control_frame.hpp"
#include "core/data_frame.hpp"
#include "tests/support/hex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tests::hex;

struct Seen {
    std::uint8_t type;
    std::uint32_t length;
    core::Bytes payload;
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> parseControl(core::ControlEnd end, const std::vector<core::ByteView>& chunks) {
    std::vector<Seen> seen;
    core::ControlFrameParser parser(end, [&](std::uint8_t type, std::uint32_t length, core::ByteView payload) {
        seen.push_back({type, length, core::Bytes(payload.begin(), payload.end())});
    });
    for (auto chunk : chunks) parser.feed(chunk);
    return seen;
}

std::vector<Seen> parseData(const std::vector<core::ByteView>& chunks) {
    std::vector<Seen> seen;
    core::DataFrameParser parser([&](std::uint8_t type, core::Bytes&& payload) {
        seen.push_back({type, static_cast<std::uint32_t>(payload.size()), std::move(payload)});
    });
    for (auto chunk : chunks) parser.feed(chunk);
    return seen;
}

TEST(ControlFrame, EncodesHeaderLengthAndPayload) {
    EXPECT_EQ(core::encodeControlFrame(core::CTRL_MSG_CLIENT_HELLO, hex("0A")), hex("FE E1 01 010000 0A"));
    EXPECT_EQ(core::encodeControlFrame(core::CTRL_MSG_HEARTBEAT), hex("FE E1 00 000000"));
    EXPECT_EQ(core::encodeControlFrame(core::CTRL_MSG_CLIPBOARD_CHANGED), hex("FE E1 8B"));
    const core::Bytes big(0x012345, 7);
    const auto frame = core::encodeControlFrame(core::CTRL_MSG_CLIPBOARD_DATA, big);
    EXPECT_EQ(core::Bytes(frame.begin(), frame.begin() + 6), hex("FE E1 49 452301"));
    EXPECT_EQ(frame.size(), 6u + big.size());
    EXPECT_EQ(tests::bytesOf(core::encodeServerHeartbeat(true)), hex("FE E1 00 00 00 01"));
    EXPECT_EQ(tests::bytesOf(core::encodeServerHeartbeat(false)), hex("FE E1 00 00 00 00"));
}

TEST(ControlFrameParser, FramesSplitAtEveryOffsetParseAlike) {
    core::Bytes stream = hex("00 FE 00 E1 85");  // garbage, then 0xFE waits for 0xE1 over the 00
    for (const core::Bytes& frame :
         {core::encodeControlFrame(core::CTRL_MSG_CLIENT_HELLO, hex("07")),
          core::encodeControlFrame(core::CTRL_MSG_CLIPBOARD_CLAIM, hex("01 41 42")),
          core::encodeControlFrame(core::CTRL_MSG_HEARTBEAT),
          core::encodeControlFrame(core::CTRL_MSG_DRAG_END_TO_SERVER),
          core::encodeControlFrame(core::CTRL_MSG_RETURN_TO_SERVER, hex("FF 7F"))})
        stream.insert(stream.end(), frame.begin(), frame.end());
    const std::vector<Seen> expected{{0x85, 0, {}},
                                     {0x01, 1, hex("07")},
                                     {0x43, 3, hex("01 41 42")},
                                     {0x00, 0, {}},
                                     {0x8A, 0, {}},
                                     {0x02, 2, hex("FF 7F")}};
    const core::ByteView all(stream);
    EXPECT_EQ(parseControl(core::ControlEnd::server, {all}), expected);
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(parseControl(core::ControlEnd::server, {all.first(cut), all.subspan(cut)}), expected);
    }
    std::vector<core::ByteView> single;
    for (std::size_t i = 0; i < stream.size(); ++i) single.push_back(all.subspan(i, 1));
    EXPECT_EQ(parseControl(core::ControlEnd::server, single), expected);
}

TEST(ControlFrameParser, OverlongFixedPayloadIsConsumedAndDropped) {
    core::Bytes stream = core::encodeControlFrame(0x03, core::Bytes(1500, 0xFE));
    const auto atLimit = core::encodeControlFrame(0x03, core::Bytes(1024, 0xE1));
    const auto next = core::encodeControlFrame(core::CTRL_MSG_LOCK_KEYS, hex("02"));
    stream.insert(stream.end(), atLimit.begin(), atLimit.end());
    stream.insert(stream.end(), next.begin(), next.end());
    const auto seen = parseControl(core::ControlEnd::server, {stream});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].payload, core::Bytes(1024, 0xE1));
    EXPECT_EQ(seen[1], (Seen{0x06, 1, hex("02")}));
    // an allocated payload has no such limit
    const auto large = parseControl(core::ControlEnd::server,
                                    {core::encodeControlFrame(core::CTRL_MSG_DROP_FILES_TO_SERVER, core::Bytes(5000, 9))});
    ASSERT_EQ(large.size(), 1u);
    EXPECT_EQ(large[0].payload.size(), 5000u);
}

TEST(ControlFrameParser, ClientTakesServerHeartbeatAfterItsHeader) {
    const auto heartbeat = tests::bytesOf(core::encodeServerHeartbeat(true));
    core::Bytes stream = heartbeat;
    const auto next = core::encodeControlFrame(core::CTRL_MSG_FOCUS_OUT, hex("00"));
    stream.insert(stream.end(), next.begin(), next.end());
    EXPECT_EQ(parseControl(core::ControlEnd::client, {stream}),
              (std::vector<Seen>{{0x00, 0x010000, {}}, {0x03, 1, hex("00")}}));
    // the server reads the same bytes as a frame whose payload is still to come
    EXPECT_TRUE(parseControl(core::ControlEnd::server, {stream}).empty());
}

TEST(DataFrame, EncodesHeaderAndClassifiesTypes) {
    EXPECT_EQ(core::encodeDataFrame(core::DATA_MSG_TEXT, hex("68 69")), hex("EF 2C 02 020000 6869"));
    EXPECT_EQ(tests::bytesOf(core::encodeDataFrameHeader(core::DATA_MSG_NEXT_FLAG, 0)), hex("EF 2C C0 000000"));
    const struct {
        std::uint8_t type;
        core::DataDelivery delivery;
    } cases[] = {{0x01, core::DataDelivery::fileList},    {0x02, core::DataDelivery::engineWindow},
                 {0x05, core::DataDelivery::engineWindow}, {0x3F, core::DataDelivery::engineWindow},
                 {0x00, core::DataDelivery::engineWindow}, {0x40, core::DataDelivery::discard},
                 {0x41, core::DataDelivery::discard},      {0xBF, core::DataDelivery::discard},
                 {0xC0, core::DataDelivery::nextContent},  {0xFF, core::DataDelivery::nextContent}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.type));
        EXPECT_EQ(core::dataDelivery(c.type), c.delivery);
    }
}

TEST(DataFrameParser, FramesSplitAtEveryOffsetParseAlike) {
    core::Bytes stream = hex("12 EF 34 2C");  // garbage, then EF waits for 2C
    const core::Bytes tail = hex("02 000000");  // empty text frame
    stream.insert(stream.end(), tail.begin(), tail.end());
    for (const core::Bytes& frame : {core::encodeDataFrame(core::DATA_MSG_NEXT_FLAG, {}),
                                     core::encodeDataFrame(core::DATA_MSG_HTML, hex("3C 62 3E 68 69 3C 2F 62 3E 00")),
                                     core::encodeDataFrame(core::DATA_MSG_FILE_LIST, hex("EF 2C EF"))})
        stream.insert(stream.end(), frame.begin(), frame.end());
    const std::vector<Seen> expected{{0x02, 0, {}},
                                     {0xC0, 0, {}},
                                     {0x04, 10, hex("3C 62 3E 68 69 3C 2F 62 3E 00")},
                                     {0x01, 3, hex("EF 2C EF")}};
    const core::ByteView all(stream);
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(parseData({all.first(cut), all.subspan(cut)}), expected);
    }
    std::vector<core::ByteView> single;
    for (std::size_t i = 0; i < stream.size(); ++i) single.push_back(all.subspan(i, 1));
    EXPECT_EQ(parseData(single), expected);
}

TEST(DataFrameParser, ResetDropsAHalfReceivedFrame) {
    std::vector<Seen> seen;
    core::DataFrameParser parser([&](std::uint8_t type, core::Bytes&& payload) {
        seen.push_back({type, static_cast<std::uint32_t>(payload.size()), std::move(payload)});
    });
    parser.feed(hex("EF 2C 05 0A0000 01 02 03"));
    parser.reset();
    parser.feed(core::encodeDataFrame(core::DATA_MSG_TEXT, hex("41")));
    EXPECT_EQ(seen, (std::vector<Seen>{{0x02, 1, hex("41")}}));
}

}  // namespace
