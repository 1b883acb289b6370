// Feeds arbitrary bytes to the receiver's audio jitter buffer as a sender's datagrams: each input
// byte gives the length of the next datagram, which goes to the buffer as a data packet and, as
// the control port takes it, as a sync or a resent packet. After each datagram the due packets
// are taken and the missing ones asked for, as the audio stream does. Sanitizers catch reads and
// writes outside the datagrams and the slots.
#include "center/receiver/audio_clock.hpp"
#include "center/receiver/rtp_buffer.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>

using namespace Velmar::Http::Receiver;

// Keeps the payload reads from being optimised away.
static volatile std::uint64_t g_audioFuzzSum = 0;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const core::ByteView input(data, size);
    RtpBuffer buffer;
    buffer.SetCipher(AesCbc::create(AesCbc::Key{}, AesCbc::Key{}));
    AudioClock clock;
    std::uint64_t sum = 0;
    std::uint16_t request_sequence = 0;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t length = std::min<std::size_t>(input[at], size - at - 1);
        const core::ByteView datagram = input.subspan(at + 1, length);
        at += 1 + length;
        if (datagram.size() >= AudioRtp::kHeaderSize) {
            (void)buffer.Queue(datagram, clock.PlayTime(audioTimestamp(datagram)));
        }
        if (datagram.size() >= AudioControl::kMinSize) {
            if (const auto sync = readAudioSync(datagram)) clock.AddSync(sync->sender_micros, sync->rtp_time);
            if (audioControlKind(datagram) == AudioControl::kResent) {
                (void)buffer.Queue(datagram.subspan(AudioControl::kResentPacketOffset), 0);
            }
        }
        for (const AudioPacket& packet : buffer.Dequeue()) {
            sum = std::accumulate(packet.payload.begin(), packet.payload.end(), sum);
        }
        if (const auto missing = buffer.Missing()) sum += writeResendRequest(request_sequence++, *missing)[7];
    }
    g_audioFuzzSum = sum;
    return 0;
}
