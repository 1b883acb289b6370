#include "center/receiver/player/decoding_stream.hpp"

#include "center/receiver/picture_tally.hpp"

#include "center/receiver/player/frame_queue.hpp"
#include "center/receiver/receiver_context.hpp"
#include "center/receiver/receiver_messages.hpp"
#include "center/receiver/receiver_session.hpp"
#include "tests/center/receiver/player/h264_access_units.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace {

using namespace Velmar::Http::Receiver;

// What the window layer would note of a picture it takes from the queue.
struct Picture {
    int width;
    int height;
    int format;
    double pts;
    double duration;
    std::int32_t serial;
    int packet_size;
    std::int64_t sender_time;
};

// The stream of one session with the window's picture queue open, as after StartPlayback and
// ResumeVideo; the hidden main window only counts what it is sent.
class DecodingStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        context_.send_to_main_window = [this](platform::ui::UINT message, platform::ui::WParam, platform::ui::LParam) {
            if (message == WM_VELMAR_MIRROR_VIDEO_START) ++video_starts_;
            if (message == WM_VELMAR_AUDIO_START) ++audio_starts_;
        };
        ASSERT_TRUE(pictures_.init(3));
        ASSERT_TRUE(samples_.init(9));
        pictures_.resume();
        samples_.resume();
        stream_.SetQueues(&pictures_, &samples_);
    }

    static const std::vector<tests::AccessUnit>& pattern() {
        static const std::vector<tests::AccessUnit> units = [] {
            tests::TempDir folder;
            return tests::splitAccessUnits(tests::makeTestPattern(folder.path(), 320, 240, 30));
        }();
        return units;
    }

    void push(const tests::AccessUnit& unit, std::int64_t timestamp) {
        stream_.PushVideoPacket(unit.parameter_sets ? CODEC_CONFIG_TIMESTAMP : timestamp, unit.bytes.data(),
                                static_cast<std::uint32_t>(unit.bytes.size()));
    }

    // Pushes the units, taking every picture out of the queue after each, as the window does.
    void pushAll(const std::vector<tests::AccessUnit>& units) {
        std::int64_t timestamp = 1000;
        for (const auto& unit : units) {
            push(unit, timestamp++);
            drain();
        }
    }

    void drain() {
        while (pictures_.undisplayed() > 0) {
            const QueuedFrame& entry = pictures_.peek();
            shown_.push_back(Picture{entry.width, entry.height, entry.format, entry.pts, entry.duration, entry.serial,
                                     entry.frame->pkt_size, entry.sender_time});
            pictures_.advance();
        }
    }

    asio::io_context io_;
    asio::strand<asio::any_io_executor> strand_{io_.get_executor()};
    ReceiverContext context_{io_, strand_};
    ReceiverSession session_{context_, io_, {}, {}, "192.0.2.1", 0};
    FrameQueue pictures_;
    FrameQueue samples_;
    DecodingStream stream_{session_};
    int video_starts_ = 0;
    int audio_starts_ = 0;
    std::vector<Picture> shown_;
};

TEST_F(DecodingStreamTest, EveryPictureOfTheStreamReachesTheQueueAtItsSize) {
    const auto& units = pattern();
    ASSERT_FALSE(units.empty()) << "ffmpeg made no stream";
    ASSERT_TRUE(units[0].parameter_sets);
    ASSERT_TRUE(stream_.OpenVideoDecoder());
    ASSERT_TRUE(stream_.StartVideo());
    ASSERT_TRUE(stream_.StartVideo());
    EXPECT_EQ(video_starts_, 1);

    pushAll(units);

    ASSERT_EQ(shown_.size(), 30u);
    const auto serial = stream_.levels().video_serial;
    // pushAll stamps the units 1000, 1001, ...; the parameter sets took 1000.
    std::int64_t sender_time = 1001;
    for (const auto& picture : shown_) {
        // The sender's time travels with the picture, for tracing only.
        EXPECT_EQ(picture.sender_time, sender_time++);
        EXPECT_EQ(picture.width, 320);
        EXPECT_EQ(picture.height, 240);
        EXPECT_EQ(picture.format, AV_PIX_FMT_YUV420P);
        // The senders' timestamps are not decoding times, so no picture has a time of its own.
        EXPECT_TRUE(std::isnan(picture.pts));
        EXPECT_DOUBLE_EQ(picture.duration, 1.0 / 60.0);
        EXPECT_EQ(picture.serial, serial);
    }
    // The parameter sets went to the decoder in the packet of the first picture.
    EXPECT_EQ(shown_[0].packet_size, static_cast<int>(units[0].bytes.size() + units[1].bytes.size()));
    EXPECT_EQ(shown_[1].packet_size, static_cast<int>(units[2].bytes.size()));
    EXPECT_EQ(stream_.levels().video_packets, 0);
    EXPECT_EQ(stream_.tally()->fed(), 30u);
    EXPECT_EQ(stream_.tally()->decoded(), 30u);
    EXPECT_EQ(stream_.tally()->lost(PictureLoss::inactive) + stream_.tally()->lost(PictureLoss::blocked), 0u);
}

TEST_F(DecodingStreamTest, PacketsOutsideAStartedRunAreIgnored) {
    const auto& units = pattern();
    ASSERT_FALSE(units.empty()) << "ffmpeg made no stream";
    SCOPED_TRACE("decoder closed");
    EXPECT_FALSE(stream_.StartVideo());
    pushAll(units);
    EXPECT_TRUE(shown_.empty());
    // Each picture counted once as not started; the parameter sets are no picture.
    EXPECT_EQ(stream_.tally()->lost(PictureLoss::inactive), 30u);
    EXPECT_EQ(stream_.tally()->fed(), 0u);

    SCOPED_TRACE("decoder open, video not started");
    ASSERT_TRUE(stream_.OpenVideoDecoder());
    pushAll(units);
    EXPECT_TRUE(shown_.empty());
    EXPECT_EQ(stream_.levels().video_packets, 0);
    EXPECT_EQ(video_starts_, 0);

    SCOPED_TRACE("started after parameter sets came");
    push(units[0], 0);
    ASSERT_TRUE(stream_.StartVideo());
    pushAll(std::vector<tests::AccessUnit>(units.begin() + 1, units.begin() + 3));
    EXPECT_TRUE(shown_.empty()) << "a picture decoded without the parameter sets";

    SCOPED_TRACE("stopped");
    stream_.StopVideo(false);
    pushAll(units);
    EXPECT_TRUE(shown_.empty());
}

TEST_F(DecodingStreamTest, PicturesDecodedBeforeAStopCarryTheOldSerial) {
    const auto& units = pattern();
    ASSERT_FALSE(units.empty()) << "ffmpeg made no stream";
    ASSERT_TRUE(stream_.OpenVideoDecoder());
    ASSERT_TRUE(stream_.StartVideo());
    // Three pictures fill the queue and nobody takes them.
    for (int i = 0; i < 4; ++i) push(units[i], i);
    ASSERT_EQ(pictures_.undisplayed(), 3);
    const auto old_serial = pictures_.peek().serial;
    EXPECT_EQ(old_serial, stream_.levels().video_serial);

    stream_.StopVideo(false);
    ASSERT_TRUE(stream_.StartVideo());
    EXPECT_EQ(video_starts_, 2);
    const auto new_serial = stream_.levels().video_serial;
    EXPECT_NE(new_serial, old_serial);
    pushAll(units);

    ASSERT_EQ(shown_.size(), 33u);
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(shown_[i].serial, i < 3 ? old_serial : new_serial);
    }
}

TEST_F(DecodingStreamTest, AbortedFullQueueReleasesTheDecoderAndBlocksVideoUntilTheNextStart) {
    const auto& units = pattern();
    ASSERT_FALSE(units.empty()) << "ffmpeg made no stream";
    ASSERT_TRUE(stream_.OpenVideoDecoder());
    ASSERT_TRUE(stream_.StartVideo());
    for (int i = 0; i < 4; ++i) push(units[i], i);
    ASSERT_EQ(pictures_.undisplayed(), 3);

    // The fourth picture waits for room until the window pauses.
    std::thread decoder([&] { push(units[4], 4); });
    pictures_.abort();
    decoder.join();
    EXPECT_EQ(stream_.tally()->lost(PictureLoss::blocked), 1u) << "the picture that waited";

    pictures_.resume();
    drain();
    shown_.clear();
    pushAll(std::vector<tests::AccessUnit>(units.begin() + 5, units.end()));
    EXPECT_TRUE(shown_.empty()) << "blocked video was decoded";
    EXPECT_EQ(stream_.tally()->lost(PictureLoss::blocked), 1u + (units.size() - 5));

    stream_.StopVideo(false);
    ASSERT_TRUE(stream_.StartVideo());
    pushAll(units);
    EXPECT_EQ(shown_.size(), 30u);
}

TEST_F(DecodingStreamTest, ReleasedDecoderMustBeOpenedAgain) {
    const auto& units = pattern();
    ASSERT_FALSE(units.empty()) << "ffmpeg made no stream";
    ASSERT_TRUE(stream_.OpenVideoDecoder());
    ASSERT_TRUE(stream_.StartVideo());
    stream_.StopVideo(true);
    EXPECT_FALSE(stream_.StartVideo());
    pushAll(units);
    EXPECT_TRUE(shown_.empty());

    ASSERT_TRUE(stream_.OpenVideoDecoder());
    ASSERT_TRUE(stream_.StartVideo());
    pushAll(units);
    EXPECT_EQ(shown_.size(), 30u);
}

// The access units of the committed AAC-ELD fixture (see make_eld_fixture.c beside it).
std::vector<std::vector<std::uint8_t>> eldUnits() {
    std::ifstream in(VELMAR_PLAYER_FIXTURES "/eld_440hz_stereo.bin", std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::vector<std::uint8_t>> units;
    for (std::size_t at = 0; at + 2 <= bytes.size();) {
        const std::size_t size = bytes[at] | bytes[at + 1] << 8;
        at += 2;
        if (at + size > bytes.size()) break;
        units.emplace_back(bytes.begin() + at, bytes.begin() + at + size);
        at += size;
    }
    return units;
}

TEST_F(DecodingStreamTest, EldUnitsDecodeToStereoFramesOf480SamplesHoldingTheTone) {
    const auto units = eldUnits();
    ASSERT_EQ(units.size(), 185u);
    stream_.PushAudioPacket(units[0].data(), static_cast<std::uint32_t>(units[0].size()), 0);
    ASSERT_TRUE(stream_.OpenAudioDecoder());
    stream_.StartAudio();
    stream_.StartAudio();
    EXPECT_EQ(audio_starts_, 1);

    int frames = 0;
    int crossings = 0;
    float previous = 0.0f;
    float loudest = 0.0f;
    std::int64_t timestamp = 5000;
    for (const auto& unit : units) {
        stream_.PushAudioPacket(unit.data(), static_cast<std::uint32_t>(unit.size()), timestamp);
        timestamp += 480;
        while (samples_.undisplayed() > 0) {
            const QueuedFrame& entry = samples_.peek();
            SCOPED_TRACE(frames);
            EXPECT_EQ(entry.frame->nb_samples, 480);
            EXPECT_EQ(entry.frame->sample_rate, 44100);
            EXPECT_EQ(entry.frame->ch_layout.nb_channels, 2);
            EXPECT_EQ(entry.frame->format, AV_SAMPLE_FMT_FLTP);
            EXPECT_DOUBLE_EQ(entry.duration, 480.0 / 44100.0);
            EXPECT_EQ(entry.serial, stream_.levels().audio_serial);
            // A whole second in the middle, clear of the encoder's start and end.
            if (frames >= 20 && frames < 112) {
                const auto* left = reinterpret_cast<const float*>(entry.frame->data[0]);
                for (int i = 0; i < entry.frame->nb_samples; ++i) {
                    if ((previous < 0.0f) != (left[i] < 0.0f)) ++crossings;
                    previous = left[i];
                    loudest = std::max(loudest, std::fabs(left[i]));
                }
            }
            ++frames;
            samples_.advance();
        }
    }
    EXPECT_EQ(frames, 185);
    // 92 frames of 480 samples are 1.0014 s: a 440 Hz tone crosses zero 881 times in them.
    EXPECT_NEAR(crossings, 881, 10);
    EXPECT_GT(loudest, 0.25f);
}

TEST_F(DecodingStreamTest, AudioWithoutOpenDecoderIsIgnored) {
    const auto units = eldUnits();
    ASSERT_FALSE(units.empty());
    stream_.StartAudio();
    EXPECT_EQ(audio_starts_, 0);
    for (const auto& unit : units) stream_.PushAudioPacket(unit.data(), static_cast<std::uint32_t>(unit.size()), 0);
    EXPECT_EQ(samples_.undisplayed(), 0);
    EXPECT_FALSE(stream_.levels().audio_active);
}

}  // namespace
