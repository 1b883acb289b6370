#include "center/receiver/clock_estimator.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Velmar::Http::Receiver;

constexpr std::int64_t kStart = 1'000'000'000;
constexpr std::int64_t kSenderAhead = 5'000'000;

// An exchange with a sender whose clock runs 5 s ahead: `out` µs to the sender, 10 µs there,
// `back` µs home.
TimingReply exchange(std::int64_t sent, std::int64_t out, std::int64_t back, std::int64_t& arrived) {
    const std::int64_t receive = sent + out + kSenderAhead;
    arrived = sent + out + 10 + back;
    return {sent, receive, receive + 10};
}

TEST(ClockEstimatorTest, FirstReplyLandsInSampleOneAndStartSamplesStay) {
    ClockEstimator estimator;
    estimator.reset(kStart);
    std::int64_t arrived = 0;
    const auto reply = exchange(kStart, 300, 100, arrived);
    estimator.add(arrived, reply);
    EXPECT_EQ(estimator.lastIndex(), 1u);
    const ClockSample start{kStart, ClockEstimator::kStartDispersion, ClockEstimator::kStartDelay, 0};
    EXPECT_EQ(estimator.samples()[0], start);
    EXPECT_EQ(estimator.samples()[1].delay, 400);
    EXPECT_EQ(estimator.samples()[2], start);
}

// The expected figures come from a separate Python rendering of the same arithmetic (signed
// offset and delay, unsigned dispersion weighted by 2^-(slot+1)). Round trips are all different,
// so the order of the sort is never in doubt.
TEST(ClockEstimatorTest, OffsetOfShortestRoundTripAndDelayOfLongest) {
    struct Row {
        std::int64_t out;
        std::int64_t back;
        std::int64_t offset;
        std::int64_t delay;
        std::uint64_t dispersion;
    };
    ClockEstimator estimator;
    estimator.reset(kStart);
    std::int64_t sent = kStart;
    int reply_number = 0;
    for (const Row& row : {
             // Until eight replies came, a start sample sorts last.
             Row{300, 100, 5000100, 68719476736, 51273319609u},
             Row{50, 30, 5000010, 68719476736, 42684458792u},
             Row{400, 400, 5000010, 68719476736, 38390028405u},
             Row{20, 70, 5000010, 68719476736, 36242813231u},
             Row{500, 100, 5000010, 68719476736, 35169205664u},
             Row{90, 10, 5000010, 68719476736, 34632401906u},
             Row{70, 70, 5000010, 68719476736, 34364000047u},
             Row{200, 210, 5000010, 800, 8556511u},
             // The ninth overwrites the first.
             Row{10, 10, 5000000, 800, 8556465u},
         }) {
        SCOPED_TRACE(++reply_number);
        sent += 3'000'000;
        std::int64_t arrived = 0;
        const auto reply = exchange(sent, row.out, row.back, arrived);
        EXPECT_EQ(estimator.add(arrived, reply), (ClockEstimate{row.offset, row.dispersion, row.delay}));
    }
}

}  // namespace
