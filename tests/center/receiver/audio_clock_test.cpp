#include "center/receiver/audio_clock.hpp"
#include "tests/support/hex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Velmar::Http::Receiver;

TEST(AudioClockTest, SyncsAreReadWithOrWithoutTheMarkerBit) {
    struct Case {
        std::string datagram;
        std::optional<AudioSync> sync;
    };
    // RTP time 11,125 (100 after the lead); 1.5 s after 1970 in NTP form.
    const std::string body = "00002B75 83AA7E81 80000000 00000000";
    for (const Case& c : {
             Case{"80D40004 " + body, AudioSync{100, 1'500'000}},
             Case{"80540004 " + body, AudioSync{100, 1'500'000}},
             Case{"80540004 " + body + " FF", AudioSync{100, 1'500'000}},
             Case{"80D40004 00002B75 83AA7E81 80000000 000000", std::nullopt},
             Case{"80D60004 " + body, std::nullopt},
             // Below the lead the RTP time wraps, as the sender's 32-bit clock does.
             Case{"80D40004 00000000 83AA7E81 80000000 00000000", AudioSync{0xFFFF'D4EF, 1'500'000}},
         }) {
        SCOPED_TRACE(c.datagram);
        EXPECT_EQ(readAudioSync(tests::hex(c.datagram)), c.sync);
    }
}

TEST(AudioClockTest, FirstSyncSetsTheOffsetAndLaterOnesAverageOverEight) {
    AudioClock clock;
    // 4,410 samples are 100,000 us.
    clock.AddSync(1'000, 4'410);
    EXPECT_EQ(clock.offset(), 99'000);
    EXPECT_EQ(clock.PlayTime(8'820), 200'000 - 99'000);
    clock.AddSync(3'000, 8'820);
    EXPECT_EQ(clock.offset(), (99'000 + 197'000) / 2);
    // Eight more syncs of offset 0 push both earlier ones out of the average.
    for (int i = 0; i < 7; ++i) clock.AddSync(100'000, 4'410);
    EXPECT_NE(clock.offset(), 0);
    clock.AddSync(100'000, 4'410);
    EXPECT_EQ(clock.offset(), 0);
    clock.Reset();
    clock.AddSync(1'000, 4'410);
    EXPECT_EQ(clock.offset(), 99'000);
}

}  // namespace
