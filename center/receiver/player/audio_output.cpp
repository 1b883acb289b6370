#include "center/receiver/player/audio_output.hpp"

#include "center/receiver/player/frame_queue.hpp"
#include "center/receiver/player/media_clock.hpp"
#include "core/log.hpp"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

namespace Velmar::Http::Receiver {
namespace {

constexpr char kAudioOutputArea[] = "mirror";

// What a device that refused is asked for next: by channel count, then by rate.
constexpr int kNextChannelCounts[] = {0, 0, 1, 6, 2, 6, 4, 6};
constexpr int kNextSampleRates[] = {0, 44100, 48000, 96000, 192000};
// Room for the resampler's delay behind a frame's own samples.
constexpr int kResamplerSlack = 256;

std::int64_t steadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

AudioDevice AudioDevice::sdl() {
    return {[](const SDL_AudioSpec& wanted, SDL_AudioSpec& obtained) {
                return SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained,
                                           SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
            },
            [](SDL_AudioDeviceID device) { SDL_CloseAudioDevice(device); },
            [](SDL_AudioDeviceID device, bool paused) { SDL_PauseAudioDevice(device, paused ? 1 : 0); }};
}

AudioOutput::AudioOutput(Links links, AudioDevice device) : links_(std::move(links)), device_(std::move(device)) {}

AudioOutput::~AudioOutput() {
    Close();
    av_channel_layout_uninit(&source_.layout);
    av_channel_layout_uninit(&target_.layout);
}

bool AudioOutput::OpenAudio() {
    if (isOpen()) return true;
    SDL_AudioSpec wanted{};
    wanted.freq = kWantedRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = kWantedChannels;
    // About 30 callbacks a second.
    wanted.samples = static_cast<Uint16>(std::max(512, 2 << av_log2(static_cast<unsigned>(wanted.freq / 30))));
    wanted.callback = &AudioOutput::AudioCallback;
    wanted.userdata = this;
    int rate_index = static_cast<int>(std::size(kNextSampleRates)) - 1;
    while (rate_index > 0 && kNextSampleRates[rate_index] >= wanted.freq) --rate_index;

    SDL_AudioSpec obtained{};
    while ((device_id_ = device_.open(wanted, obtained)) == 0) {
        core::log::warn(kAudioOutputArea, "no audio device of {} channels at {} Hz: {}", wanted.channels, wanted.freq,
                        SDL_GetError());
        wanted.channels = static_cast<Uint8>(kNextChannelCounts[std::min(7, static_cast<int>(wanted.channels))]);
        if (wanted.channels == 0) {
            wanted.freq = rate_index >= 0 ? kNextSampleRates[rate_index--] : 0;
            wanted.channels = kWantedChannels;
            if (wanted.freq == 0) {
                core::log::warn(kAudioOutputArea, "the mirrored sound is not played: no audio device opens");
                return false;
            }
        }
    }
    if (obtained.format != AUDIO_S16SYS) {
        core::log::warn(kAudioOutputArea, "the mirrored sound is not played: the device takes format {:#x}", obtained.format);
        closeDevice();
        return false;
    }
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, obtained.channels);
    if (layout.order != AV_CHANNEL_ORDER_NATIVE) {
        core::log::warn(kAudioOutputArea, "the mirrored sound is not played: {} channels have no native layout", obtained.channels);
        av_channel_layout_uninit(&layout);
        closeDevice();
        return false;
    }
    av_channel_layout_uninit(&target_.layout);
    target_.layout = layout;
    target_.rate = obtained.freq;
    target_.sample_format = AV_SAMPLE_FMT_S16;
    target_.frame_size = av_samples_get_buffer_size(nullptr, layout.nb_channels, 1, target_.sample_format, 1);
    target_.bytes_per_sec = av_samples_get_buffer_size(nullptr, layout.nb_channels, target_.rate, target_.sample_format, 1);
    if (target_.frame_size <= 0 || target_.bytes_per_sec <= 0) {
        closeDevice();
        return false;
    }
    hardware_buffer_size_ = static_cast<int>(obtained.size);
    av_channel_layout_uninit(&source_.layout);
    av_channel_layout_copy(&source_.layout, &target_.layout);
    source_.rate = target_.rate;
    source_.sample_format = target_.sample_format;
    source_.frame_size = target_.frame_size;
    source_.bytes_per_sec = target_.bytes_per_sec;
    core::log::info(kAudioOutputArea, "mirrored sound plays at {} Hz on {} channels", target_.rate, layout.nb_channels);
    return true;
}

void AudioOutput::Resume() {
    links_.samples.resume();
    // The callback is paused, so the output position is the window thread's to reset.
    output_size_ = 0;
    output_index_ = 0;
    if (isOpen()) device_.pause(device_id_, false);
}

void AudioOutput::Pause() {
    // A callback waiting for a frame returns before the device pauses, which waits for it.
    links_.samples.abort();
    if (isOpen()) device_.pause(device_id_, true);
}

void AudioOutput::Close() {
    closeDevice();
    av_freep(&resampled_);
    resampled_allocated_ = 0;
    swr_free(&resampler_);
    output_ = nullptr;
    output_size_ = 0;
    output_index_ = 0;
}

void AudioOutput::closeDevice() {
    if (device_id_ != 0) device_.close(device_id_);
    device_id_ = 0;
}

void SDLCALL AudioOutput::AudioCallback(void* userdata, Uint8* stream, int length) {
    static_cast<AudioOutput*>(userdata)->Fill(stream, length);
}

void AudioOutput::Fill(std::uint8_t* stream, int length) {
    const std::int64_t start = steadyMicros();
    const double callback_time = links_.now();
    double frame_clock = std::numeric_limits<double>::quiet_NaN();
    std::int32_t serial = -1;
    while (length > 0) {
        if (output_index_ >= output_size_) {
            const int size = DecodeAudioFrame(start, frame_clock, serial);
            if (size < 0) {
                output_ = nullptr;
                output_size_ = target_.frame_size < 1 ? kSilenceBlock : kSilenceBlock / target_.frame_size * target_.frame_size;
            } else {
                output_size_ = size;
            }
            output_index_ = 0;
        }
        const int count = std::min(length, output_size_ - output_index_);
        if (output_) {
            std::memcpy(stream, output_ + output_index_, static_cast<std::size_t>(count));
        } else {
            std::memset(stream, 0, static_cast<std::size_t>(count));
        }
        length -= count;
        stream += count;
        output_index_ += count;
    }
    if (!std::isnan(frame_clock) && target_.bytes_per_sec >= 1) {
        // What is still to play before the frame's end: the device's two buffers and our rest.
        const double waiting = static_cast<double>(2 * hardware_buffer_size_ + output_size_ - output_index_) / target_.bytes_per_sec;
        links_.audio_clock.setAt(frame_clock - waiting, serial, callback_time);
        std::lock_guard lock(links_.external_lock);
        links_.external_clock.syncTo(links_.audio_clock, callback_time);
    }
}

QueuedFrame* AudioOutput::nextFrame(std::int64_t start_micros) {
    for (;;) {
        // On SDL's thread the device must not run dry: no frame within half its buffer means silence.
        if (std::this_thread::get_id() != window_thread_ && target_.bytes_per_sec > 0) {
            const std::int64_t limit =
                static_cast<std::int64_t>(hardware_buffer_size_) * 1'000'000 / target_.bytes_per_sec / 2;
            while (links_.samples.undisplayed() == 0) {
                if (steadyMicros() - start_micros > limit || links_.samples.aborted()) return nullptr;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        QueuedFrame* entry = links_.samples.peekReadable();
        if (!entry) return nullptr;
        links_.samples.advance();
        // Frames decoded before a flush belong to a run the sender has left.
        if (entry->serial == links_.audio_serial()) return entry;
    }
}

int AudioOutput::DecodeAudioFrame(std::int64_t start_micros, double& frame_clock, std::int32_t& serial) {
    QueuedFrame* entry = nextFrame(start_micros);
    if (!entry) return -1;
    AVFrame* frame = entry->frame;
    if (frame->sample_rate <= 0 || frame->nb_samples < 0) return -1;
    const auto format = static_cast<AVSampleFormat>(frame->format);
    if (!resampler_ || format != source_.sample_format || frame->sample_rate != source_.rate ||
        av_channel_layout_compare(&frame->ch_layout, &source_.layout) != 0) {
        swr_free(&resampler_);
        if (swr_alloc_set_opts2(&resampler_, &target_.layout, target_.sample_format, target_.rate, &frame->ch_layout, format,
                                frame->sample_rate, 0, nullptr) < 0 ||
            swr_init(resampler_) < 0) {
            core::log::error(kAudioOutputArea, "no resampler from {} Hz, format {}, {} channels", frame->sample_rate,
                             frame->format, frame->ch_layout.nb_channels);
            swr_free(&resampler_);
            return -1;
        }
        av_channel_layout_uninit(&source_.layout);
        if (av_channel_layout_copy(&source_.layout, &frame->ch_layout) < 0) {
            swr_free(&resampler_);
            return -1;
        }
        source_.rate = frame->sample_rate;
        source_.sample_format = format;
    }

    const std::int64_t capacity = static_cast<std::int64_t>(frame->nb_samples) * target_.rate / frame->sample_rate + kResamplerSlack;
    if (capacity > std::numeric_limits<int>::max()) return -1;
    const int bytes = av_samples_get_buffer_size(nullptr, target_.layout.nb_channels, static_cast<int>(capacity),
                                                 target_.sample_format, 1);
    if (bytes < 0) return -1;
    av_fast_malloc(&resampled_, &resampled_allocated_, static_cast<std::size_t>(bytes));
    if (!resampled_) return AVERROR(ENOMEM);
    std::uint8_t* out[] = {resampled_};
    const int converted = swr_convert(resampler_, out, static_cast<int>(capacity),
                                      const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
    if (converted < 0) return -1;
    if (converted == capacity) {
        // A full buffer may have left samples inside the converter: start it afresh.
        if (swr_init(resampler_) < 0) swr_free(&resampler_);
    }
    output_ = resampled_;
    frame_clock = std::isnan(entry->pts) ? std::numeric_limits<double>::quiet_NaN()
                                         : entry->pts + static_cast<double>(frame->nb_samples) / frame->sample_rate;
    serial = entry->serial;
    return converted * target_.layout.nb_channels * av_get_bytes_per_sample(target_.sample_format);
}

}  // namespace Velmar::Http::Receiver
