#include "center/receiver/audio_clock.hpp"

#include "center/receiver/big_endian.hpp"
#include "center/receiver/timing_packet.hpp"

namespace Velmar::Http::Receiver {
namespace {

// A sync's timestamp runs 11,025 samples (a quarter second) past the RTP time of the moment it gives.
constexpr std::uint32_t kSyncLeadSamples = 11'025;
constexpr std::uint8_t kControlMarkerMask = 0x7F;

}  // namespace

std::uint8_t audioControlKind(core::ByteView datagram) { return datagram[1] & kControlMarkerMask; }

std::optional<AudioSync> readAudioSync(core::ByteView datagram) {
    if (datagram.size() < AudioControl::kMinSize || audioControlKind(datagram) != AudioControl::kSync) {
        return std::nullopt;
    }
    return AudioSync{static_cast<std::uint32_t>(loadBe(datagram.data() + 4, 4) - kSyncLeadSamples),
                     ntpToUnixMicros(loadBe(datagram.data() + 8, 8))};
}

void AudioClock::AddSync(std::int64_t local_micros, std::uint32_t rtp_time) {
    index_ = (index_ + 1) % kSyncPoints;
    points_[index_] = {local_micros, rtp_time};
    std::int64_t sum = 0;
    std::int64_t filled = 0;
    for (const SyncPoint& point : points_) {
        if (point.local_micros == 0) continue;
        sum += static_cast<std::int64_t>(static_cast<double>(point.rtp_time) / kSamplesPerMicro) - point.local_micros;
        ++filled;
    }
    offset_ = filled == 0 ? 0 : sum / filled;
}

std::int64_t AudioClock::PlayTime(std::uint32_t rtp_timestamp) const {
    return static_cast<std::int64_t>(static_cast<double>(rtp_timestamp) / kSamplesPerMicro) - offset_;
}

}  // namespace Velmar::Http::Receiver
