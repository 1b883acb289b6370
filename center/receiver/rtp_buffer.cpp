#include "center/receiver/rtp_buffer.hpp"

#include "center/receiver/big_endian.hpp"

#include <algorithm>

namespace Velmar::Http::Receiver {
namespace {

// Sequence numbers are compared by their 16-bit difference taken as signed, so that 0 follows
// 65,535.
int rtpSequenceDistance(std::uint16_t to, std::uint16_t from) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(to - from));
}

// Senders send this 4-byte payload in a 16-byte packet when they have nothing to play.
constexpr std::uint8_t kEmptyAudioPayload[] = {0x00, 0x68, 0x34, 0x00};

}  // namespace

std::uint16_t audioSequence(core::ByteView packet) {
    return static_cast<std::uint16_t>(loadBe(packet.data() + AudioRtp::kSequenceOffset, 2));
}

std::uint32_t audioTimestamp(core::ByteView packet) {
    return static_cast<std::uint32_t>(loadBe(packet.data() + AudioRtp::kTimestampOffset, 4));
}

std::array<std::uint8_t, kResendRequestSize> writeResendRequest(std::uint16_t request_sequence, ResendRange range) {
    std::array<std::uint8_t, kResendRequestSize> out{0x80, 0xD5};
    storeBe(out.data() + 2, request_sequence, 2);
    storeBe(out.data() + 4, range.first, 2);
    storeBe(out.data() + 6, range.count, 2);
    return out;
}

RtpBuffer::QueueResult RtpBuffer::Queue(core::ByteView packet, std::int64_t play_time) {
    if (packet.size() < AudioRtp::kHeaderSize) return QueueResult::dropped;
    const core::ByteView payload = packet.subspan(AudioRtp::kHeaderSize);
    if (std::ranges::equal(payload, kEmptyAudioPayload)) return QueueResult::ignored;

    const std::uint16_t sequence = audioSequence(packet);
    if (!empty_ && rtpSequenceDistance(sequence, first_) < 0) return QueueResult::ignored;
    if (rtpSequenceDistance(sequence, first_) >= static_cast<int>(kSlots)) Flush(sequence);
    Slot& slot = slotOf(sequence);
    if (slot.taken && slot.sequence == sequence) return QueueResult::ignored;

    if (!cipher_) {
        slot = Slot{};
        return QueueResult::dropped;
    }
    core::Bytes plain(payload.begin(), payload.end());
    const std::size_t encrypted = plain.size() - plain.size() % AesCbc::kBlockSize;
    if (encrypted > 0 && !cipher_->Decrypt(plain.data(), plain.data(), encrypted)) {
        slot = Slot{};
        return QueueResult::dropped;
    }
    slot = Slot{true, sequence, play_time, std::move(plain)};

    if (empty_) {
        first_ = last_ = sequence;
        empty_ = false;
    } else if (rtpSequenceDistance(sequence, last_) > 0) {
        last_ = sequence;
    }
    return QueueResult::stored;
}

void RtpBuffer::Flush(std::uint16_t sequence) {
    for (Slot& slot : slots_) slot = Slot{};
    first_ = sequence;
    last_ = static_cast<std::uint16_t>(sequence - 1);
    empty_ = true;
}

std::vector<AudioPacket> RtpBuffer::Dequeue() {
    std::vector<AudioPacket> due;
    while (!empty_ && rtpSequenceDistance(last_, first_) >= 0) {
        Slot& slot = slotOf(first_);
        if (!slot.taken && rtpSequenceDistance(last_, first_) < static_cast<int>(kSlots) - 1) break;
        ++first_;
        if (!slot.taken) break;
        due.push_back({slot.play_time, std::move(slot.payload)});
        slot = Slot{};
    }
    return due;
}

std::optional<ResendRange> RtpBuffer::Missing() const {
    if (empty_ || rtpSequenceDistance(first_, last_) >= 0) return std::nullopt;
    std::uint16_t count = 0;
    for (std::uint16_t sequence = first_; sequence != last_ && !slotOf(sequence).taken; ++sequence) ++count;
    if (count == 0) return std::nullopt;
    return ResendRange{first_, count};
}

}  // namespace Velmar::Http::Receiver
