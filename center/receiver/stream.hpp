#pragma once

#include <cstdint>

namespace Velmar::Http::Receiver {

class FrameQueue;
class PictureTally;

// What the mirroring window reads of a session's decoders to pace what it shows and plays: whether
// each medium runs, how many packets wait for it and the serial of its current run.
struct StreamLevels {
    bool video_active = false;
    std::int32_t video_packets = 0;
    std::int32_t video_serial = 0;
    bool audio_active = false;
    std::int32_t audio_packets = 0;
    std::int32_t audio_serial = 0;
};

// The timestamp that marks H.264 parameter sets: they are held and decoded in front of the next
// picture.
inline constexpr std::int64_t CODEC_CONFIG_TIMESTAMP = INT64_MIN;  // 0x8000000000000000

// The decoder of one session's video, as the receiver's connections feed it. Called on the strand
// of the connection that delivers the session's packets.
class Stream {
public:
    virtual ~Stream() = default;
    virtual bool OpenVideoDecoder() = 0;
    // Playback of video begins; false when the decoder is not open.
    virtual bool StartVideo() = 0;
    // Playback ends; with `release` the decoder is destroyed too.
    virtual void StopVideo(bool release) = 0;
    // Copies what it keeps before it returns.
    virtual void PushVideoPacket(std::int64_t timestamp, const std::uint8_t* data, std::uint32_t length) = 0;
    // The sender's sound: the decoder opens when the audio stream has its keys, and playback
    // starts and stops with the stream. Called on the audio stream's decoding strand.
    virtual bool OpenAudioDecoder() { return false; }
    virtual void StartAudio() {}
    virtual void StopAudio(bool /*release*/) {}
    // One decrypted access unit with its play time; copies what it keeps before it returns.
    virtual void PushAudioPacket(const std::uint8_t* /*data*/, std::uint32_t /*length*/, std::int64_t /*timestamp*/) {}
    // The mirroring window's picture and sample queues, given on the GUI thread while playback
    // starts, before any medium does; the decoders write into them.
    virtual void SetQueues(FrameQueue* /*pictures*/, FrameQueue* /*samples*/) {}
    // Read by the GUI thread at every refresh.
    virtual StreamLevels levels() const { return {}; }
    // Where the session's pictures went; null for a decoder that keeps no count.
    virtual PictureTally* tally() { return nullptr; }
};

}  // namespace Velmar::Http::Receiver
