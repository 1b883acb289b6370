#pragma once

#include "center/receiver/picture_tally.hpp"
#include "center/receiver/player/decoder_state.hpp"
#include "center/receiver/stream.hpp"

#include <atomic>
#include <cstdint>
#include <memory>

struct AVPacket;

namespace Velmar::Http::Receiver {

struct ReceiverSession;

// Decodes one session's H.264 video and AAC-ELD audio into its mirroring window's queues,
// synchronously inside the call that delivers a packet, on the delivering strand. The only wait is
// for room in a full queue, which the window ends by showing a picture or by pausing (aborting the
// queue); a medium whose wait was aborted stays blocked until its next start.
class DecodingStream final : public Stream {
public:
    // The AAC-ELD configuration of mirrored sound: 44,100 Hz, 480-sample frames, stereo.
    static constexpr std::uint8_t kAudioConfiguration[4] = {0xF8, 0xE8, 0x50, 0x00};
    static constexpr int kAudioSampleRate = 44100;
    // Pictures carry no usable time: each is shown for this long.
    static constexpr double kPictureDuration = 1.0 / 60.0;

    explicit DecodingStream(ReceiverSession& session);
    ~DecodingStream() override;
    DecodingStream(const DecodingStream&) = delete;
    DecodingStream& operator=(const DecodingStream&) = delete;

    bool OpenVideoDecoder() override;
    bool StartVideo() override;
    void StopVideo(bool release) override;
    void PushVideoPacket(std::int64_t timestamp, const std::uint8_t* data, std::uint32_t length) override;

    bool OpenAudioDecoder() override;
    void StartAudio() override;
    void StopAudio(bool release) override;
    void PushAudioPacket(const std::uint8_t* data, std::uint32_t length, std::int64_t timestamp) override;

    void SetQueues(FrameQueue* pictures, FrameQueue* samples) override;
    StreamLevels levels() const override;
    PictureTally* tally() override { return &tally_; }

private:
    void decodeVideo();
    void decodeAudio();
    void releaseCodecData();

    ReceiverSession& session_;
    std::atomic<FrameQueue*> pictures_{nullptr};
    std::atomic<FrameQueue*> samples_{nullptr};
    DecoderState video_;
    DecoderState audio_;
    AVPacket* codec_data_ = nullptr;
    PictureTally tally_;
    std::atomic<bool> video_active_{false};
    std::atomic<bool> audio_active_{false};
    bool video_blocked_ = false;
    bool audio_blocked_ = false;
};

}  // namespace Velmar::Http::Receiver
