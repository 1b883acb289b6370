#include "core/session_frame.hpp"

#include "tests/support/hex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using core::SessionDirection;

struct ReceivedFrame {
    std::uint8_t type;
    std::size_t length;
    core::Bytes payload;
    bool operator==(const ReceivedFrame&) const = default;
};

// A receiver of one direction that records every frame handed over.
struct RecordingReceiver {
    explicit RecordingReceiver(SessionDirection direction, std::size_t clipboard_kept = core::kSessionPayloadMax)
        : receiver(direction, clipboard_kept) {}

    bool feed(core::ByteView bytes) {
        return receiver.feed(bytes, [this](const core::SessionFrame& frame) {
            frames.push_back({frame.type, frame.length, core::Bytes(frame.payload.begin(), frame.payload.end())});
            return frame.type == close_on;
        });
    }

    core::SessionFrameReceiver receiver;
    std::vector<ReceivedFrame> frames;
    std::uint8_t close_on = 0;
};

// Fixtures written from the frame layout: FE, 4E (to the server) or E4 (to the client), type,
// 16-bit little-endian length unless bit 7 of the type is set, payload.
TEST(SessionFrameTest, EncodesFramesOfBothDirections) {
    struct Case {
        const char* name;
        core::Result<core::Bytes> frame;
        const char* expected;
    };
    const std::uint8_t hello[] = {0xC0, 0x0A, 0x00, 0x00, 0x80, 0x07, 0x38, 0x04};
    const Case cases[] = {
        {"client hello", core::encodeSessionFrame(SessionDirection::ToServer, core::BT_MSG_CLIENT_HELLO, hello),
         "FE 4E 31 08 00 C0 0A 00 00 80 07 38 04"},
        {"switch ack", core::encodeSessionFrame(SessionDirection::ToClient, core::BT_MSG_SWITCH_ACK), "FE E4 94"},
        {"close", core::encodeSessionFrame(SessionDirection::ToServer, core::BT_MSG_CLOSE), "FE 4E B0"},
        {"empty clipboard", core::encodeSessionFrame(SessionDirection::ToClient, core::BT_MSG_CLIPBOARD_TO_CLIENT),
         "FE E4 57 00 00"},
        {"server hello", core::encodeServerHello(0x11, false), "FE E4 11 03 00 11 00 15"},
        {"server hello, input held", core::encodeServerHello(0x3E, true), "FE E4 11 03 00 3E 01 15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.frame);
        EXPECT_EQ(*c.frame, tests::hex(c.expected));
    }
}

TEST(SessionFrameTest, RefusesPayloadsTheLengthFieldCannotAnnounce) {
    const core::Bytes largest(core::kSessionPayloadMax, 0x41);
    const auto frame = core::encodeSessionFrame(SessionDirection::ToClient, core::BT_MSG_CLIPBOARD_TO_CLIENT, largest);
    ASSERT_TRUE(frame);
    EXPECT_EQ(core::Bytes(frame->begin(), frame->begin() + 5), tests::hex("FE E4 57 FF FF"));
    const core::Bytes longer(core::kSessionPayloadMax + 1, 0x41);
    EXPECT_FALSE(core::encodeSessionFrame(SessionDirection::ToClient, core::BT_MSG_CLIPBOARD_TO_CLIENT, longer));
    const std::uint8_t one = 1;
    EXPECT_FALSE(core::encodeSessionFrame(SessionDirection::ToClient, core::BT_MSG_SWITCH_ACK, core::ByteView(&one, 1)));
}

TEST(SessionFrameTest, FocusFlagsCarryEverySlotOption) {
    EXPECT_EQ(core::sessionFocusFlags({1, 1, true, true, true, false}), 0x75);
    EXPECT_EQ(core::sessionFocusFlags({3, 2, false, false, false, true}), 0x8B);
    EXPECT_EQ(core::sessionFocusFlags({0, 3, true, false, false, false}), 0x10);  // mode 3 sets no mode bit
}

TEST(SessionFrameTest, CertificateFramesEndInTheirOwnProofTag) {
    const core::Bytes pem{'P', 'E', 'M'};
    for (const std::uint8_t type : {core::BT_MSG_CA_CERTIFICATE, core::BT_MSG_CERTIFICATE_STATE}) {
        SCOPED_TRACE(static_cast<int>(type));
        const auto frame = core::encodeCertificateFrame(type, pem);
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->size(), 5u + 3 + 8);
        EXPECT_EQ((*frame)[2], type);
        EXPECT_EQ(core::loadLe16(frame->data() + 3), 11);
        const core::ByteView payload = core::ByteView(*frame).subspan(5);
        const auto data = core::certificateFrameData(type, payload);
        ASSERT_TRUE(data);
        EXPECT_EQ(core::Bytes(data->begin(), data->end()), pem);
        // The other message's tag does not prove this one.
        const std::uint8_t other =
            type == core::BT_MSG_CA_CERTIFICATE ? core::BT_MSG_CERTIFICATE_STATE : core::BT_MSG_CA_CERTIFICATE;
        EXPECT_FALSE(core::certificateFrameData(other, payload));
        // A payload of the tag alone carries no certificate.
        EXPECT_FALSE(core::certificateFrameData(type, payload.last(8)));
    }
    EXPECT_NE(core::SESSION_PROOF_TAG_A, core::SESSION_PROOF_TAG_B);
    EXPECT_FALSE(core::encodeCertificateFrame(core::BT_MSG_CA_CERTIFICATE, {}));
    EXPECT_TRUE(core::encodeCertificateFrame(core::BT_MSG_CA_CERTIFICATE, core::Bytes(core::kSessionCertificateDataMax)));
    EXPECT_FALSE(
        core::encodeCertificateFrame(core::BT_MSG_CA_CERTIFICATE, core::Bytes(core::kSessionCertificateDataMax + 1)));
    EXPECT_FALSE(core::encodeCertificateFrame(core::BT_MSG_CLIPBOARD_TO_CLIENT, pem));
}

TEST(SessionFrameTest, AddressListStaysWithinTheFixedBuffer) {
    const std::array<std::uint8_t, 4> v4a{192, 168, 1, 5}, v4b{10, 0, 0, 7};
    std::array<std::uint8_t, 16> v6{0xFE, 0x80};
    struct Case {
        const char* name;
        std::size_t ipv4;
        std::size_t ipv6;
        std::size_t sent_ipv4;
        std::size_t sent_ipv6;
    };
    const Case cases[] = {
        {"none", 0, 0, 0, 0},
        {"one of each", 1, 1, 1, 1},
        // 2 + 16 * 3 = 50: a third IPv6 address made a frame every receiver drops.
        {"three IPv6", 0, 3, 0, 2},
        {"two IPv4 and two IPv6", 2, 2, 2, 2},
        {"eleven IPv4", 11, 0, 11, 0},
        {"twelve IPv4", 12, 0, 11, 0},
        {"one IPv4 and three IPv6", 1, 3, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::array<std::uint8_t, 4>> ipv4(c.ipv4, v4a);
        const std::vector<std::array<std::uint8_t, 16>> ipv6(c.ipv6, v6);
        const core::Bytes frame = core::encodeAddressList(ipv4, ipv6);
        const std::size_t payload = 2 + 4 * c.sent_ipv4 + 16 * c.sent_ipv6;
        ASSERT_EQ(frame.size(), 5 + payload);
        EXPECT_LE(payload, core::kSessionFixedPayloadSize);
        EXPECT_EQ(core::loadLe16(frame.data() + 3), payload);
        EXPECT_EQ(frame[5], c.sent_ipv4);
        EXPECT_EQ(frame[6], c.sent_ipv6);
    }
    const std::array<std::uint8_t, 4> both[] = {v4a, v4b};
    const std::array<std::uint8_t, 16> one_v6[] = {v6};
    EXPECT_EQ(core::encodeAddressList(both, one_v6),
              tests::hex("FE E4 18 1A 00 02 01 C0A80105 0A000007 FE800000000000000000000000000000"));
}

TEST(SessionFrameTest, ClientHelloIsReadAtItsExactLength) {
    // A client PC: kind C0, Windows 10.0, no Korean layout, 1920 x 1080.
    const core::Bytes payload = tests::hex("C0 0A 00 00 80 07 38 04");
    EXPECT_EQ(*core::readClientHello(payload), (core::ClientHello{0xC0, 10, 0, 0, 1920, 1080}));
    EXPECT_FALSE(core::readClientHello(core::ByteView(payload).first(7)));
    core::Bytes longer = payload;
    longer.push_back(0);
    EXPECT_FALSE(core::readClientHello(longer));
}

TEST(SessionFrameTest, WholeUtf8PrefixDropsOnlyASplitCharacter) {
    struct Case {
        const char* name;
        const char* text;
        std::size_t kept;
    };
    const Case cases[] = {
        {"ascii", "abc", 3},
        {"empty", "", 0},
        {"whole two-byte", "a\xC3\xA9", 3},
        {"split two-byte", "a\xC3", 1},
        {"split three-byte after one", "a\xE2\x82", 1},
        {"whole three-byte", "\xE2\x82\xAC", 3},
        {"split four-byte after three", "ab\xF0\x9F\x98", 2},
        {"whole four-byte", "\xF0\x9F\x98\x80", 4},
        {"stray continuation bytes are not ours to mend", "a\x80\x80\x80\x80", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.text;
        const core::ByteView view(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        EXPECT_EQ(core::wholeUtf8Prefix(view).size(), c.kept);
    }
}

TEST(SessionFrameReceiverTest, HandsOverFramesOfItsDirection) {
    struct Case {
        const char* name;
        SessionDirection direction;
        const char* input;
        std::vector<ReceivedFrame> frames;
    };
    const Case cases[] = {
        {"a 00 between FE and 4E is skipped", SessionDirection::ToServer, "FE 00 4E 39 01 00 05",
         {{0x39, 1, {0x05}}}},
        {"garbage before FE", SessionDirection::ToServer, "00 11 4E FE 4E B8", {{0xB8, 0, {}}}},
        // Bytes that look like a length after a short type start the next frame.
        {"short type is three bytes", SessionDirection::ToClient, "FE E4 94 FE E4 93",
         {{0x94, 0, {}}, {0x93, 0, {}}}},
        {"the other direction is skipped", SessionDirection::ToServer, "FE E4 94 FE 4E B0", {{0xB0, 0, {}}}},
        {"zero length of an allocated type", SessionDirection::ToServer, "FE 4E 73 00 00", {{0x73, 0, {}}}},
        {"fixed frame of 46 bytes",
         SessionDirection::ToClient,
         "FE E4 19 2E 00 0101010101010101010101010101010101010101010101 0202020202020202020202020202020202020202020202",
         {{0x19, 46, tests::hex("0101010101010101010101010101010101010101010101"
                                "0202020202020202020202020202020202020202020202")}}},
        {"unknown type is handed over for the handler to ignore", SessionDirection::ToServer, "FE 4E 20 01 00 07",
         {{0x20, 1, {0x07}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingReceiver receiver(c.direction);
        EXPECT_FALSE(receiver.feed(tests::hex(c.input)));
        EXPECT_EQ(receiver.frames, c.frames);
    }
}

TEST(SessionFrameReceiverTest, FrameSplitAtEveryByteIsHandedOverOnce) {
    const core::Bytes stream = tests::hex("FE 4E 31 08 00 C0 0A 00 00 80 07 38 04 FE 4E 73 03 00 61 62 63 FE 4E B8");
    const std::vector<ReceivedFrame> expected = {
        {0x31, 8, tests::hex("C0 0A 00 00 80 07 38 04")}, {0x73, 3, {'a', 'b', 'c'}}, {0xB8, 0, {}}};
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        RecordingReceiver receiver(SessionDirection::ToServer);
        receiver.feed(core::ByteView(stream).first(cut));
        receiver.feed(core::ByteView(stream).subspan(cut));
        EXPECT_EQ(receiver.frames, expected);
    }
    // One byte per read.
    RecordingReceiver receiver(SessionDirection::ToServer);
    for (const std::uint8_t byte : stream) receiver.feed(core::ByteView(&byte, 1));
    EXPECT_EQ(receiver.frames, expected);
}

TEST(SessionFrameReceiverTest, OversizedFixedFrameIsDroppedAndTheNextParsed) {
    core::Bytes stream = tests::hex("FE 4E 19 3C 00");  // 0x19 announcing 60 bytes
    stream.insert(stream.end(), 60, 0x55);
    const core::Bytes next = tests::hex("FE 4E 39 01 00 05");
    stream.insert(stream.end(), next.begin(), next.end());
    RecordingReceiver receiver(SessionDirection::ToServer);
    receiver.feed(stream);
    EXPECT_EQ(receiver.frames, (std::vector<ReceivedFrame>{{0x39, 1, {0x05}}}));
}

TEST(SessionFrameReceiverTest, ClipboardToServerKeepsOnlyTheLimit) {
    core::Bytes stream = tests::hex("FE 4E 73 B8 0B");  // 3000 bytes
    for (int i = 0; i < 3000; ++i) stream.push_back(static_cast<std::uint8_t>('a' + i % 26));
    const core::Bytes next = tests::hex("FE 4E 39 01 00 05");
    stream.insert(stream.end(), next.begin(), next.end());
    RecordingReceiver receiver(SessionDirection::ToServer, 1023);
    receiver.feed(stream);
    ASSERT_EQ(receiver.frames.size(), 2u);
    EXPECT_EQ(receiver.frames[0].length, 3000u);
    EXPECT_EQ(receiver.frames[0].payload, core::Bytes(stream.begin() + 5, stream.begin() + 5 + 1023));
    EXPECT_EQ(receiver.frames[1], (ReceivedFrame{0x39, 1, {0x05}}));
}

TEST(SessionFrameReceiverTest, HandlerAskingToCloseEndsTheRead) {
    RecordingReceiver receiver(SessionDirection::ToServer);
    receiver.close_on = core::BT_MSG_CLOSE;
    EXPECT_TRUE(receiver.feed(tests::hex("FE 4E B8 FE 4E B0 FE 4E B8")));
    EXPECT_EQ(receiver.frames, (std::vector<ReceivedFrame>{{0xB8, 0, {}}, {0xB0, 0, {}}}));
}

// A shorter frame after a longer one sees only its own bytes; the fixed buffer's tail still holds
// the older frame, which is why handlers check their exact length.
TEST(SessionFrameReceiverTest, FixedPayloadIsOnlyTheAnnouncedLength) {
    RecordingReceiver receiver(SessionDirection::ToServer);
    receiver.feed(tests::hex("FE 4E 31 08 00 C0 0A 00 00 80 07 38 04 FE 4E 31 02 00 C1 0B"));
    ASSERT_EQ(receiver.frames.size(), 2u);
    EXPECT_EQ(receiver.frames[1], (ReceivedFrame{0x31, 2, {0xC1, 0x0B}}));
}

}  // namespace
