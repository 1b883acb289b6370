#include "center/receiver/player/audio_output.hpp"

#include "center/receiver/player/frame_queue.hpp"
#include "center/receiver/player/media_clock.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

extern "C" {
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <thread>
#include <vector>

namespace {

using namespace Velmar::Http::Receiver;

constexpr SDL_AudioDeviceID kFakeDevice = 5;
constexpr int kFrameSamples = 480;

// A device that opens for the channel counts the test allows and reports the format it gives;
// it records every open and close.
struct ScriptedAudioDevice {
    std::function<bool(int channels)> accepts = [](int) { return true; };
    SDL_AudioFormat format = AUDIO_S16SYS;
    std::vector<SDL_AudioSpec> asked;
    int closed = 0;

    AudioDevice calls() {
        return {[this](const SDL_AudioSpec& wanted, SDL_AudioSpec& obtained) -> SDL_AudioDeviceID {
                    asked.push_back(wanted);
                    if (!accepts(wanted.channels)) return 0;
                    obtained = wanted;
                    obtained.format = format;
                    obtained.size = static_cast<Uint32>(wanted.samples) * wanted.channels * 2;
                    return kFakeDevice;
                },
                [this](SDL_AudioDeviceID) { ++closed; }, [](SDL_AudioDeviceID, bool) {}};
    }
};

// One frame of `samples` per channel, each sample's value by channel and index.
AVFrame* makeAudioFrame(AVSampleFormat format, int channels, int rate, int samples,
                        const std::function<double(int channel, int index)>& value) {
    AVFrame* frame = av_frame_alloc();
    frame->format = format;
    frame->sample_rate = rate;
    frame->nb_samples = samples;
    av_channel_layout_default(&frame->ch_layout, channels);
    EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
    for (int i = 0; i < samples; ++i) {
        for (int channel = 0; channel < channels; ++channel) {
            const double v = value(channel, i);
            if (format == AV_SAMPLE_FMT_S16) {
                reinterpret_cast<std::int16_t*>(frame->data[0])[i * channels + channel] = static_cast<std::int16_t>(v);
            } else if (format == AV_SAMPLE_FMT_FLTP) {
                reinterpret_cast<float*>(frame->data[channel])[i] = static_cast<float>(v);
            }
        }
    }
    return frame;
}

// Both channels alike: a 440 Hz tone at 44,100 Hz from sample `first` on.
double toneSample(int index) {
    return 12000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * index / 44100.0);
}

// The samples SDL's disk driver has written so far.
std::vector<std::int16_t> readDiskAudio(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> pcm(raw.size() / 2);
    if (!pcm.empty()) std::memcpy(pcm.data(), raw.data(), pcm.size() * 2);
    return pcm;
}

class AudioOutputTest : public testing::Test {
protected:
    AudioOutputTest() {
        audio_clock_.init(0.0);
        external_clock_.init(0.0);
        EXPECT_TRUE(samples_.init(9));
        samples_.resume();
    }

    AudioOutput::Links links() {
        return {samples_, [this] { return serial_.load(); }, audio_clock_, external_clock_, external_lock_,
                [] { return 100.0; }};
    }

    // Queues the frame as the decoder does; waits for room.
    void queueFrame(AVFrame* frame, std::int32_t serial, double pts) {
        QueuedFrame* entry = samples_.peekWritable();
        ASSERT_TRUE(entry);
        av_frame_unref(entry->frame);
        av_frame_move_ref(entry->frame, frame);
        av_frame_free(&frame);
        entry->serial = serial;
        entry->pts = pts;
        samples_.push();
    }

    // What SDL's audio thread would get for `length` bytes; run on a thread of its own, as SDL's.
    std::vector<std::int16_t> fillOnAudioThread(AudioOutput& output, int length) {
        std::vector<std::int16_t> out(static_cast<std::size_t>(length) / 2, 0x5A5A);
        std::thread audio_thread([&] { output.Fill(reinterpret_cast<std::uint8_t*>(out.data()), length); });
        audio_thread.join();
        return out;
    }

    FrameQueue samples_;
    std::atomic<std::int32_t> serial_{1};
    MediaClock audio_clock_;
    MediaClock external_clock_;
    std::mutex external_lock_;
    ScriptedAudioDevice device_;
};

TEST_F(AudioOutputTest, OpeningFallsBackFromTwoChannelsToOneToNone) {
    struct Case {
        const char* name;
        std::function<bool(int)> accepts;
        SDL_AudioFormat format;
        bool opened;
        std::vector<int> asked_channels;
        std::uint64_t layout_mask;
    };
    const Case cases[] = {
        {"two channels", [](int) { return true; }, AUDIO_S16SYS, true, {2}, AV_CH_LAYOUT_STEREO},
        {"only one channel", [](int channels) { return channels == 1; }, AUDIO_S16SYS, true, {2, 1}, AV_CH_LAYOUT_MONO},
        {"no device", [](int) { return false; }, AUDIO_S16SYS, false, {2, 1}, 0},
        {"float samples only", [](int) { return true; }, AUDIO_F32SYS, false, {2}, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedAudioDevice device;
        device.accepts = test.accepts;
        device.format = test.format;
        AudioOutput output(links(), device.calls());
        EXPECT_EQ(output.OpenAudio(), test.opened);
        EXPECT_EQ(output.isOpen(), test.opened);
        std::vector<int> asked_channels;
        for (const auto& request : device.asked) {
            asked_channels.push_back(request.channels);
            EXPECT_EQ(request.freq, 44100);
            EXPECT_EQ(request.format, AUDIO_S16SYS);
            EXPECT_EQ(request.samples, 2048);
        }
        EXPECT_EQ(asked_channels, test.asked_channels);
        if (test.opened) {
            const auto& layout = output.target().layout;
            EXPECT_EQ(layout.order, AV_CHANNEL_ORDER_NATIVE);
            EXPECT_EQ(layout.u.mask, test.layout_mask);
            EXPECT_EQ(output.target().frame_size, 2 * layout.nb_channels);
            EXPECT_EQ(output.target().bytes_per_sec, 44100 * 2 * layout.nb_channels);
        } else {
            // A device of the wrong format is not kept.
            EXPECT_EQ(device.closed, test.format == AUDIO_S16SYS ? 0 : 1);
        }
    }
}

// Frames of any decoder format come out as the device's signed 16-bit interleaved samples.
TEST_F(AudioOutputTest, FramesAreConvertedToTheDevicesSamples) {
    struct Case {
        const char* name;
        std::function<AVFrame*()> frame;
        std::int16_t left;
        std::int16_t right;
    };
    const Case cases[] = {
        {"signed 16-bit stereo", [] { return makeAudioFrame(AV_SAMPLE_FMT_S16, 2, 44100, kFrameSamples, [](int c, int) { return c == 0 ? 1000 : -2000; }); },
         1000, -2000},
        {"planar float stereo", [] { return makeAudioFrame(AV_SAMPLE_FMT_FLTP, 2, 44100, kFrameSamples, [](int c, int) { return c == 0 ? 0.5 : -0.25; }); },
         16384, -8192},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        audio_clock_.init(0.0);
        external_clock_.init(0.0);
        AudioOutput output(links(), device_.calls());
        ASSERT_TRUE(output.OpenAudio());
        output.Resume();
        queueFrame(test.frame(), serial_, 2.0);
        // The frame, then silence once no other comes within half the device buffer.
        const auto played = fillOnAudioThread(output, kFrameSamples * 4 + 1024);
        for (int i = 0; i < kFrameSamples; ++i) {
            ASSERT_EQ(played[2 * i], test.left) << i;
            ASSERT_EQ(played[2 * i + 1], test.right) << i;
        }
        for (std::size_t i = 2 * kFrameSamples; i < played.size(); ++i) ASSERT_EQ(played[i], 0) << i;
        // The audio clock: the frame's end less what waits in the device and the silence block.
        const double waiting = (2.0 * output.hardwareBufferSize() + 0) / output.target().bytes_per_sec;
        EXPECT_NEAR(audio_clock_.get(100.0), 2.0 + kFrameSamples / 44100.0 - waiting, 1e-9);
        EXPECT_EQ(audio_clock_.serial.load(), serial_.load());
        EXPECT_NEAR(external_clock_.get(100.0), audio_clock_.get(100.0), 1e-9);
        output.Pause();
        output.Close();
        samples_.init(9);
        samples_.resume();
    }
}

TEST_F(AudioOutputTest, FramesOfAnOlderRunAreNeverPlayed) {
    AudioOutput output(links(), device_.calls());
    ASSERT_TRUE(output.OpenAudio());
    output.Resume();
    serial_ = 2;
    queueFrame(makeAudioFrame(AV_SAMPLE_FMT_S16, 2, 44100, kFrameSamples, [](int, int) { return 111; }), 1, 0.0);
    queueFrame(makeAudioFrame(AV_SAMPLE_FMT_S16, 2, 44100, kFrameSamples, [](int, int) { return 222; }), 2, 0.0);
    queueFrame(makeAudioFrame(AV_SAMPLE_FMT_S16, 2, 44100, kFrameSamples, [](int, int) { return 333; }), 1, 0.0);
    const auto played = fillOnAudioThread(output, kFrameSamples * 4 * 2);
    for (int i = 0; i < 2 * kFrameSamples; ++i) ASSERT_EQ(played[i], 222) << i;
    for (std::size_t i = 2 * kFrameSamples; i < played.size(); ++i) ASSERT_EQ(played[i], 0) << i;
}

// With nothing to play the device gets silence, in blocks of 512 bytes, and no clock is set.
TEST_F(AudioOutputTest, AnEmptyOrPausedQueueGivesSilence) {
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "empty");
        AudioOutput output(links(), device_.calls());
        ASSERT_TRUE(output.OpenAudio());
        output.Resume();
        if (paused) output.Pause();
        const auto played = fillOnAudioThread(output, 3 * 512 + 100);
        for (std::size_t i = 0; i < played.size(); ++i) ASSERT_EQ(played[i], 0) << i;
        EXPECT_TRUE(std::isnan(audio_clock_.get(100.0)));
    }
}

// SDL's disk driver stands in for a sound card: what the device played lands in a file.
TEST_F(AudioOutputTest, SdlsDiskDriverPlaysTheTone) {
    // As many frames as the sample queue holds: about 0.1 s, 43 periods.
    constexpr int kToneFrames = 9;
    tests::TempDir temp;
    const auto file = temp.path() / "played.pcm";
    SDL_setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    // The disk driver plays as fast as a card would, not faster.
    SDL_setenv("SDL_AUDIODRIVER", "disk", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    const std::size_t tone_samples = kToneFrames * kFrameSamples;
    std::vector<std::int16_t> pcm;
    std::size_t start = 0;
    {
        AudioOutput output(links(), AudioDevice::sdl());
        ASSERT_TRUE(output.OpenAudio()) << SDL_GetError();
        // A full queue before the device plays: a loaded machine cannot leave a gap in the tone.
        for (int n = 0; n < kToneFrames; ++n) {
            queueFrame(makeAudioFrame(AV_SAMPLE_FMT_S16, 2, 44100, kFrameSamples,
                                      [n](int, int i) { return std::lround(toneSample(n * kFrameSamples + i)); }),
                       serial_, n * kFrameSamples / 44100.0);
        }
        output.Resume();
        // The file holds the whole tone behind the silence of the paused start, however long
        // that silence was.
        ASSERT_TRUE(tests::eventually([&] {
            pcm = readDiskAudio(file);
            start = 0;
            while (start < pcm.size() && pcm[start] == 0) ++start;
            // Sample 0 of the tone is 0 on both channels.
            start = start >= 2 ? start - 2 : 0;
            return pcm.size() >= start + 2 * tone_samples;
        }, std::chrono::seconds(30)));
        output.Pause();
        output.Close();
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);

    // It comes whole, on both channels.
    ASSERT_EQ(start % 2, 0u);
    int crossings = 0;
    for (std::size_t i = 0; i < tone_samples; ++i) {
        const auto left = pcm[start + 2 * i];
        ASSERT_EQ(left, pcm[start + 2 * i + 1]) << i;
        ASSERT_EQ(left, static_cast<std::int16_t>(std::lround(toneSample(static_cast<int>(i))))) << i;
        if (i > 0 && (pcm[start + 2 * (i - 1)] < 0) != (left < 0)) ++crossings;
    }
    // 440 Hz crosses zero 880 times a second.
    const double frequency = crossings / 2.0 / (tone_samples / 44100.0);
    EXPECT_NEAR(frequency, 440.0, 10.0);
}

}  // namespace
