#include "center/receiver/timing_packet.hpp"
#include "tests/support/hex.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Velmar::Http::Receiver;

// Expected values worked out by hand from the NTP form: seconds since 1900, fraction in 2^-32 s.
TEST(TimingPacketTest, NtpTimesConvertToMicrosecondsSince1970) {
    struct Case {
        std::uint64_t seconds;
        std::uint64_t fraction;
        std::int64_t micros;
    };
    for (const Case& c : {
             Case{2'208'988'800, 0, 0},
             Case{2'208'988'801, 0, 1'000'000},
             Case{2'208'988'801, 0x8000'0000, 1'500'000},
             Case{2'208'988'800, 0xFFFF'FFFF, 999'999},
             Case{3'000'000'000, 0x4000'0000, 791'011'200'250'000},
         }) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(ntpToUnixMicros(c.seconds << 32 | c.fraction), c.micros);
    }
}

TEST(TimingPacketTest, RequestCarriesItsTransmitTimeInNtpForm) {
    std::array<std::uint8_t, TimingPacket::kSize> request{};
    request.fill(0xEE);
    // 1.5 s after 1970: 2,208,988,801 s (0x83AA7E81) and half a second.
    writeTimingRequest(1'500'000, request);
    EXPECT_EQ(tests::bytesOf(request), tests::hex("80D20007 00000000 0000000000000000 0000000000000000 83AA7E81 80000000"));
}

TEST(TimingPacketTest, ReplyTimesAreReadAndShortRepliesRefused) {
    // A reply as a sender writes it: header, origin (1 s), receive (2 s), transmit (2.25 s), each
    // after 1970, then bytes the receiver does not read.
    const auto reply = tests::hex("80D30007 00000000 83AA7E81 00000000 83AA7E82 00000000 83AA7E82 40000000 AABB");
    const auto read = readTimingReply(reply);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (TimingReply{1'000'000, 2'000'000, 2'250'000}));
    EXPECT_FALSE(readTimingReply(std::span(reply).first(TimingPacket::kSize - 1)));
}

}  // namespace
