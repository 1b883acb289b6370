#include "center/receiver/mirror_packet.hpp"
#include "tests/support/hex.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Velmar::Http::Receiver;

TEST(MirrorPacketTest, HeaderFieldsAreLittleEndian) {
    struct Case {
        const char* hex;
        MirrorHeader header;
    };
    for (const Case& c : {
             Case{"00000000 0000 0000 0000000000000000", {0, 0, 0, 0}},
             Case{"C0270900 0100 1E00 0000008081AA7E83", {600'000, 1, 0x1E, 0x837EAA8180000000u}},
             Case{"FFFFFFFF 0501 FFFF FFFFFFFFFFFFFFFF", {0xFFFFFFFFu, 0x0105, 0xFFFF, 0xFFFFFFFFFFFFFFFFu}},
         }) {
        SCOPED_TRACE(c.hex);
        auto bytes = tests::hex(c.hex);
        bytes.resize(MirrorHeader::kSize, 0);
        const auto read = readMirrorHeader(std::span<const std::uint8_t, MirrorHeader::kSize>(bytes.data(), MirrorHeader::kSize));
        EXPECT_EQ(read, c.header);
        std::array<std::uint8_t, MirrorHeader::kSize> written;
        written.fill(0xEE);
        writeMirrorHeader(c.header, written);
        EXPECT_EQ(tests::bytesOf(written), bytes);
    }
    // Only the low byte of the type names the payload: 0x0105 is not codec configuration.
    EXPECT_EQ((MirrorHeader{0, 0x0105, 0, 0}.kind()), 5);
    EXPECT_EQ((MirrorHeader{0, 0x0100, 0, 0}.kind()), MirrorHeader::kVideo);
}

TEST(MirrorPacketTest, UnitLengthsBecomeStartCodesOnlyWhenEveryUnitFits) {
    struct Case {
        const char* name;
        const char* payload;
        bool whole;
        const char* rewritten;
    };
    for (const Case& c : {
             Case{"two units", "00000002 6588 00000003 419A01", true, "00000001 6588 00000001 419A01"},
             Case{"empty unit", "00000000 00000001 09", true, "00000001 00000001 09"},
             Case{"empty payload", "", true, ""},
             Case{"unit runs past the end", "00000002 6588 00000004 419A01", false, nullptr},
             Case{"length cut by the end", "00000002 6588 0000", false, nullptr},
             Case{"length far past the end", "FFFFFFFF 6588", false, nullptr},
         }) {
        SCOPED_TRACE(c.name);
        auto payload = tests::hex(c.payload);
        EXPECT_EQ(lengthsToStartCodes(payload), c.whole);
        if (c.rewritten) {
            EXPECT_EQ(payload, tests::hex(c.rewritten));
        }
    }
}

core::Bytes configurationPayload(std::size_t sequence_length, std::size_t picture_length, std::size_t cut = 0) {
    // Six bytes before the sequence set's length are not read; nor is the byte after the set.
    core::Bytes payload = tests::hex("01640028FFE1");
    payload.push_back(static_cast<std::uint8_t>(sequence_length >> 8));
    payload.push_back(static_cast<std::uint8_t>(sequence_length));
    for (std::size_t i = 0; i < sequence_length; ++i) payload.push_back(static_cast<std::uint8_t>(0x67 + i));
    payload.push_back(0x01);
    payload.push_back(static_cast<std::uint8_t>(picture_length >> 8));
    payload.push_back(static_cast<std::uint8_t>(picture_length));
    for (std::size_t i = 0; i < picture_length; ++i) payload.push_back(static_cast<std::uint8_t>(0x68 + i));
    payload.resize(payload.size() - cut);
    return payload;
}

TEST(MirrorPacketTest, ParameterSetsGoBehindStartCodes) {
    core::Bytes out;
    ASSERT_TRUE(parameterSetsAnnexB(configurationPayload(3, 2), out));
    EXPECT_EQ(out, tests::hex("00000001 676869 00000001 6869"));
}

TEST(MirrorPacketTest, ParameterSetsThatOverrunOrReachTheLimitAreRefused) {
    struct Case {
        const char* name;
        core::Bytes payload;
        bool handed;
    };
    const Case cases[] = {
        {"together one below the limit", configurationPayload(65'535, 36'864), true},
        {"together at the limit", configurationPayload(65'535, 36'865), false},
        {"picture set cut by one byte", configurationPayload(3, 2, 1), false},
        {"picture set's length cut", configurationPayload(3, 2, 3), false},
        {"sequence set runs past the end", configurationPayload(3, 0, 5), false},
        {"too short for the first length", tests::hex("01640028FFE1 00"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::Bytes out;
        EXPECT_EQ(parameterSetsAnnexB(c.payload, out), c.handed);
        if (c.handed) {
            EXPECT_EQ(out.size(), c.payload.size() - 11 + 8);
        }
    }
}

}  // namespace
