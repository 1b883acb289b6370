#include "center/receiver/player/decoding_stream.hpp"

#include "center/receiver/player/frame_queue.hpp"
#include "center/receiver/receiver_context.hpp"
#include "center/receiver/receiver_messages.hpp"
#include "center/receiver/receiver_session.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>
#include <cstring>
#include <limits>

namespace Velmar::Http::Receiver {

namespace {

constexpr double kUnknownTime = std::numeric_limits<double>::quiet_NaN();

// A packet holding a copy of `head` followed by `data`; null when it cannot be allocated.
AVPacket* copyPacket(const AVPacket* head, const std::uint8_t* data, std::uint32_t length) {
    const int head_size = head ? head->size : 0;
    if (length > static_cast<std::uint32_t>(std::numeric_limits<int>::max() - AV_INPUT_BUFFER_PADDING_SIZE - head_size)) {
        return nullptr;
    }
    AVPacket* packet = av_packet_alloc();
    if (!packet) return nullptr;
    if (av_new_packet(packet, head_size + static_cast<int>(length)) < 0) {
        av_packet_free(&packet);
        return nullptr;
    }
    if (head_size > 0) std::memcpy(packet->data, head->data, head_size);
    if (length > 0) std::memcpy(packet->data + head_size, data, length);
    return packet;
}

}  // namespace

DecodingStream::DecodingStream(ReceiverSession& session) : session_(session) {}

DecodingStream::~DecodingStream() {
    releaseCodecData();
    video_.close();
    audio_.close();
}

void DecodingStream::SetQueues(FrameQueue* pictures, FrameQueue* samples) {
    pictures_ = pictures;
    samples_ = samples;
}

StreamLevels DecodingStream::levels() const {
    return StreamLevels{video_active_.load(), video_.queue().packets(), video_.queue().serial(),
                        audio_active_.load(), audio_.queue().packets(), audio_.queue().serial()};
}

bool DecodingStream::OpenVideoDecoder() { return video_.isOpen() || video_.openVideo(); }

bool DecodingStream::StartVideo() {
    if (!video_.isOpen()) return false;
    if (video_active_.load()) return true;
    releaseCodecData();
    if (session_.context.send_to_main_window) {
        session_.context.send_to_main_window(WM_VELMAR_MIRROR_VIDEO_START, 0,
                                             reinterpret_cast<platform::ui::LParam>(&session_));
    }
    video_blocked_ = false;
    video_active_.exchange(true);
    return true;
}

void DecodingStream::StopVideo(bool release) {
    if (video_active_.load()) {
        video_.queue().flush();
        releaseCodecData();
        video_active_.exchange(false);
    }
    if (release && video_.isOpen()) video_.close();
}

void DecodingStream::releaseCodecData() { av_packet_free(&codec_data_); }

void DecodingStream::PushVideoPacket(std::int64_t timestamp, const std::uint8_t* data, std::uint32_t length) {
    const bool picture = timestamp != CODEC_CONFIG_TIMESTAMP;
    if (!video_.isOpen() || !video_active_.load() || video_blocked_) {
        if (picture) tally_.noteLost(video_blocked_ ? PictureLoss::blocked : PictureLoss::inactive);
        return;
    }
    AVPacket* packet = nullptr;
    if (codec_data_) {
        packet = copyPacket(codec_data_, data, length);
        releaseCodecData();
    } else if (timestamp == CODEC_CONFIG_TIMESTAMP) {
        // Parameter sets are never decoded alone: they go in front of the next picture.
        codec_data_ = copyPacket(nullptr, data, length);
        return;
    } else {
        packet = copyPacket(nullptr, data, length);
    }
    if (!packet) {
        if (picture) tally_.noteLost(PictureLoss::allocation);
        return;
    }
    packet->pts = timestamp;
    video_.markKeyFrame(packet);
    const bool queued = video_.queue().put(packet);
    av_packet_free(&packet);
    if (!queued) {
        if (picture) tally_.noteLost(PictureLoss::allocation);
        return;
    }
    if (picture) tally_.noteFed();
    decodeVideo();
}

void DecodingStream::decodeVideo() {
    while (video_.decodeFrame() == 1) {
        tally_.noteDecoded();
        FrameQueue* queue = pictures_.load();
        QueuedFrame* entry = queue ? queue->peekWritable() : nullptr;
        if (!entry) {
            tally_.noteLost(PictureLoss::blocked);
            video_blocked_ = true;
            return;
        }
        AVFrame* frame = video_.frame();
        entry->sar_num = frame->sample_aspect_ratio.num;
        entry->sar_den = frame->sample_aspect_ratio.den;
        entry->uploaded = false;
        entry->flip_vertical = false;
        entry->width = frame->width;
        entry->height = frame->height;
        entry->format = frame->format;
        entry->pts = frame->pts == AV_NOPTS_VALUE ? kUnknownTime : static_cast<double>(frame->pts) * kPictureDuration;
        entry->duration = kPictureDuration;
        entry->position = -1;
        // The packet carried the sender's time; the decoder keeps it beside the unused dts.
        entry->sender_time = frame->best_effort_timestamp;
        entry->serial = video_.packetSerial();
        av_frame_unref(entry->frame);
        av_frame_move_ref(entry->frame, frame);
        queue->push();
    }
}

bool DecodingStream::OpenAudioDecoder() {
    return audio_.isOpen() || audio_.openAudio(kAudioConfiguration, sizeof kAudioConfiguration, kAudioSampleRate);
}

void DecodingStream::StartAudio() {
    if (!audio_.isOpen() || audio_active_.load()) return;
    if (session_.context.send_to_main_window) {
        session_.context.send_to_main_window(WM_VELMAR_AUDIO_START, 0, reinterpret_cast<platform::ui::LParam>(&session_));
    }
    audio_blocked_ = false;
    audio_active_.exchange(true);
}

void DecodingStream::StopAudio(bool release) {
    if (audio_active_.load()) {
        audio_.queue().flush();
        audio_active_.exchange(false);
    }
    if (release && audio_.isOpen()) audio_.close();
}

void DecodingStream::PushAudioPacket(const std::uint8_t* data, std::uint32_t length, std::int64_t timestamp) {
    if (!audio_.isOpen() || !audio_active_.load() || audio_blocked_) return;
    AVPacket* packet = copyPacket(nullptr, data, length);
    if (!packet) return;
    packet->pts = timestamp;
    audio_.markKeyFrame(packet);
    const bool queued = audio_.queue().put(packet);
    av_packet_free(&packet);
    if (queued) decodeAudio();
}

void DecodingStream::decodeAudio() {
    while (audio_.decodeFrame() == 1) {
        FrameQueue* queue = samples_.load();
        QueuedFrame* entry = queue ? queue->peekWritable() : nullptr;
        if (!entry) {
            audio_blocked_ = true;
            return;
        }
        AVFrame* frame = audio_.frame();
        const double rate = frame->sample_rate;
        entry->pts = frame->pts == AV_NOPTS_VALUE ? kUnknownTime : static_cast<double>(frame->pts) / rate;
        entry->position = -1;
        entry->serial = audio_.packetSerial();
        entry->duration = frame->nb_samples / rate;
        av_frame_unref(entry->frame);
        av_frame_move_ref(entry->frame, frame);
        queue->push();
    }
}

}  // namespace Velmar::Http::Receiver
