#pragma once

#include "core/bytes.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace Velmar::Http::Receiver {

// A datagram on the audio control port: at least 20 bytes, its kind in byte 1 without the marker
// bit. A sync carries an RTP timestamp at 4 and the sender's NTP-form time at 8; a resent packet
// carries a whole audio packet from byte 4.
struct AudioControl {
    static constexpr std::size_t kMinSize = 20;
    static constexpr std::size_t kResentPacketOffset = 4;
    static constexpr std::uint8_t kSync = 0x54;
    static constexpr std::uint8_t kResent = 0x56;
};

std::uint8_t audioControlKind(core::ByteView datagram);  // datagram of at least kMinSize bytes

// A sender's sync: which RTP time it plays at which moment of its clock.
struct AudioSync {
    std::uint32_t rtp_time = 0;
    std::int64_t sender_micros = 0;  // since 1970
    bool operator==(const AudioSync&) const = default;
};

// Null unless the datagram is a sync of at least kMinSize bytes.
std::optional<AudioSync> readAudioSync(core::ByteView datagram);

// Turns RTP timestamps into local play times by the offset the sender's syncs show, averaged over
// the last eight so that one late sync moves the sound little.
class AudioClock {
public:
    static constexpr double kSamplesPerMicro = 0.0441;
    static constexpr std::size_t kSyncPoints = 8;

    void Reset() { *this = AudioClock{}; }
    // `local_micros`: the sync's sender time on the local clock.
    void AddSync(std::int64_t local_micros, std::uint32_t rtp_time);
    std::int64_t PlayTime(std::uint32_t rtp_timestamp) const;
    std::int64_t offset() const { return offset_; }

private:
    struct SyncPoint {
        std::int64_t local_micros = 0;  // 0: not filled
        std::uint32_t rtp_time = 0;
    };

    std::array<SyncPoint, kSyncPoints> points_{};
    std::size_t index_ = 0;
    std::int64_t offset_ = 0;
};

}  // namespace Velmar::Http::Receiver
