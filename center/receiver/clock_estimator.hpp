#pragma once

#include "center/receiver/timing_packet.hpp"

#include <array>
#include <cstdint>

namespace Velmar::Http::Receiver {

// One timing exchange, times in microseconds since 1970.
struct ClockSample {
    std::int64_t time = 0;
    std::uint64_t dispersion = 0;
    std::int64_t delay = 0;
    std::int64_t offset = 0;
    bool operator==(const ClockSample&) const = default;
};

// What the estimator concludes: the sender's clock minus the local one, the largest round trip
// among the kept samples and a weighted error figure.
struct ClockEstimate {
    std::int64_t offset = 0;
    std::uint64_t dispersion = 0;
    std::int64_t delay = 0;
    bool operator==(const ClockEstimate&) const = default;
};

// The last eight timing exchanges with a sender, NTP fashion: the offset is that of the exchange
// with the shortest round trip, the one least disturbed by the network. Pure arithmetic; the
// timing client owns one and drives it from its strand.
class ClockEstimator {
public:
    static constexpr std::size_t kSampleCount = 8;
    // Start samples weigh nothing against a real one: they sort last by delay.
    static constexpr std::uint64_t kStartDispersion = std::uint64_t{1} << 36;
    static constexpr std::int64_t kStartDelay = std::int64_t{1} << 36;

    // Forgets every exchange; `now` is the local time.
    void reset(std::int64_t now);
    // Takes a reply that came at local time `now`.
    ClockEstimate add(std::int64_t now, const TimingReply& reply);

    const std::array<ClockSample, kSampleCount>& samples() const { return samples_; }
    std::size_t lastIndex() const { return index_; }

private:
    std::array<ClockSample, kSampleCount> samples_{};
    std::size_t index_ = 0;
};

}  // namespace Velmar::Http::Receiver
