#pragma once

#include <SDL.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

struct SwrContext;

namespace Velmar::Http::Receiver {

class FrameQueue;
struct MediaClock;
struct QueuedFrame;

// The audio device calls of SDL, replaceable so that tests can play devices that refuse.
struct AudioDevice {
    // Opens the default playback device; 0 when it cannot. `obtained` is what it gives.
    std::function<SDL_AudioDeviceID(const SDL_AudioSpec& wanted, SDL_AudioSpec& obtained)> open;
    std::function<void(SDL_AudioDeviceID device)> close;
    std::function<void(SDL_AudioDeviceID device, bool paused)> pause;

    // SDL's own, rate and channel count left to the device.
    static AudioDevice sdl();
};

// The sound of a mirroring window: one audio device, opened paused, whose callback on SDL's audio
// thread takes the window's decoded audio frames, converts them to the device's format and plays
// them at full volume, and sets the audio clock. A frame of an older run than the decoder's is
// skipped; when none comes within half the device buffer, a block of silence plays instead.
//
// Open, Resume, Pause and Close run on the window thread; the callback owns the output buffer and
// the resampler between Open and Close, which closes the device before it frees them.
class AudioOutput {
public:
    // What the output needs of its window. `now` is seconds of the monotonic clock.
    struct Links {
        FrameQueue& samples;
        std::function<std::int32_t()> audio_serial;
        MediaClock& audio_clock;
        MediaClock& external_clock;
        std::mutex& external_lock;
        std::function<double()> now;
    };
    // The format on either side of the resampler.
    struct Format {
        int rate = 0;
        AVChannelLayout layout{};
        AVSampleFormat sample_format = AV_SAMPLE_FMT_NONE;
        int frame_size = 0;
        int bytes_per_sec = 0;
    };

    static constexpr int kWantedRate = 44100;
    static constexpr int kWantedChannels = 2;
    static constexpr int kSilenceBlock = 512;

    AudioOutput(Links links, AudioDevice device);
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Tries 2 channels, then 1, then gives up; false also for a device whose samples are not
    // signed 16-bit or whose layout is not in native order. The window then plays without sound.
    bool OpenAudio();
    void Resume();
    void Pause();
    void Close();

    static void SDLCALL AudioCallback(void* userdata, Uint8* stream, int length);
    // The callback's work; tests call it in place of SDL's audio thread.
    void Fill(std::uint8_t* stream, int length);

    bool isOpen() const { return device_id_ != 0; }
    const Format& target() const { return target_; }
    int hardwareBufferSize() const { return hardware_buffer_size_; }

private:
    // The size in bytes of the next output buffer, negative when no frame could be converted.
    int DecodeAudioFrame(std::int64_t start_micros, double& frame_clock, std::int32_t& serial);
    QueuedFrame* nextFrame(std::int64_t start_micros);
    void closeDevice();

    Links links_;
    AudioDevice device_;
    SDL_AudioDeviceID device_id_ = 0;
    std::thread::id window_thread_ = std::this_thread::get_id();
    Format source_;
    Format target_;
    int hardware_buffer_size_ = 0;
    const std::uint8_t* output_ = nullptr;
    int output_size_ = 0;
    int output_index_ = 0;
    std::uint8_t* resampled_ = nullptr;
    unsigned resampled_allocated_ = 0;
    SwrContext* resampler_ = nullptr;
};

}  // namespace Velmar::Http::Receiver
