#pragma once

#include "center/receiver/aes_cbc.hpp"
#include "core/bytes.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Velmar::Http::Receiver {

// An RTP packet of a sender's sound: a 12-byte header (sequence number at 2, timestamp at 4, both
// big-endian, 44,100 a second), then the payload, its whole 16-byte blocks AES-128-CBC encrypted
// and the rest in clear.
struct AudioRtp {
    static constexpr std::size_t kHeaderSize = 12;
    static constexpr std::size_t kSequenceOffset = 2;
    static constexpr std::size_t kTimestampOffset = 4;
};

std::uint16_t audioSequence(core::ByteView packet);   // packet of at least kHeaderSize bytes
std::uint32_t audioTimestamp(core::ByteView packet);  // packet of at least kHeaderSize bytes

// A decrypted payload, due at `play_time` (microseconds of the local clock).
struct AudioPacket {
    std::int64_t play_time = 0;
    core::Bytes payload;
};

// Packets missing at the head of the buffer: `count` of them from `first`.
struct ResendRange {
    std::uint16_t first = 0;
    std::uint16_t count = 0;
    bool operator==(const ResendRange&) const = default;
};

// What a sender is asked to send again: 80 D5, the request's own sequence number, the first
// missing packet and the count, each big-endian.
inline constexpr std::size_t kResendRequestSize = 8;
std::array<std::uint8_t, kResendRequestSize> writeResendRequest(std::uint16_t request_sequence, ResendRange range);

// The reorder buffer of a sender's sound: 32 slots in sequence order, the sequence numbers
// wrapping from 65,535 to 0. A packet waits while the one before it may still come; once 31
// packets wait behind a gap, the gap is given up. Not thread-safe: the audio strand owns it.
class RtpBuffer {
public:
    static constexpr std::size_t kSlots = 32;

    enum class QueueResult { dropped, ignored, stored };

    // Packets queued before a cipher is set are dropped.
    void SetCipher(std::unique_ptr<AesCbc> cipher) { cipher_ = std::move(cipher); }

    QueueResult Queue(core::ByteView packet, std::int64_t play_time);
    // Drops everything waiting; the next stored packet, whatever its number, starts the buffer.
    void Flush(std::uint16_t sequence);
    // The packets now due, in order. Gives up at most one missing packet per call, so a burst
    // that fills the buffer behind a gap costs one datagram's delay, not the gap's neighbours.
    std::vector<AudioPacket> Dequeue();
    // The gap right at the head, if packets wait behind it.
    std::optional<ResendRange> Missing() const;

    bool empty() const { return empty_; }
    std::uint16_t first() const { return first_; }
    std::uint16_t last() const { return last_; }

private:
    struct Slot {
        // A packet may carry no payload, so "taken" cannot be read from the payload's size.
        bool taken = false;
        std::uint16_t sequence = 0;
        std::int64_t play_time = 0;
        core::Bytes payload;
    };

    Slot& slotOf(std::uint16_t sequence) { return slots_[sequence % kSlots]; }
    const Slot& slotOf(std::uint16_t sequence) const { return slots_[sequence % kSlots]; }

    std::unique_ptr<AesCbc> cipher_;
    std::array<Slot, kSlots> slots_{};
    std::uint16_t first_ = 0;  // the next packet to hand over
    std::uint16_t last_ = 0;   // the highest stored
    bool empty_ = true;
};

}  // namespace Velmar::Http::Receiver
