#include "center/receiver/clock_estimator.hpp"

#include <algorithm>

namespace Velmar::Http::Receiver {
namespace {

// A sample's error grows by 15 ppm of its age, the drift NTP allows a clock.
std::uint64_t agedError(std::int64_t age) { return static_cast<std::uint64_t>(age) * 15 / 1'000'000; }
// The error every measurement starts with.
constexpr std::uint64_t kMeasurementError = 8'589'934;

}  // namespace

void ClockEstimator::reset(std::int64_t now) {
    samples_.fill(ClockSample{now, kStartDispersion, kStartDelay, 0});
    index_ = 0;
}

ClockEstimate ClockEstimator::add(std::int64_t now, const TimingReply& reply) {
    const auto& [origin, receive, transmit] = reply;
    index_ = (index_ + 1) % kSampleCount;
    samples_[index_] = ClockSample{now, agedError(now - origin) + kMeasurementError, (now - origin) - (transmit - receive),
                                   ((receive - origin) + (transmit - now)) / 2};

    auto by_delay = samples_;
    std::sort(by_delay.begin(), by_delay.end(), [](const ClockSample& a, const ClockSample& b) { return a.delay < b.delay; });
    ClockEstimate estimate{by_delay.front().offset, 0, by_delay.back().delay};
    for (std::size_t i = 0; i < kSampleCount; ++i)
        estimate.dispersion += (agedError(now - samples_[i].time) + samples_[i].dispersion) >> (i + 1);
    return estimate;
}

}  // namespace Velmar::Http::Receiver
