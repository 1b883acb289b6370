#include "center/receiver/player/decoder_state.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <cstring>

namespace Velmar::Http::Receiver {

DecoderState::~DecoderState() { close(); }

bool DecoderState::openVideo() { return open(AV_CODEC_ID_H264, nullptr, 0, 0); }

bool DecoderState::openAudio(const std::uint8_t* configuration, int configuration_size, int sample_rate) {
    return open(AV_CODEC_ID_AAC, configuration, configuration_size, sample_rate);
}

bool DecoderState::open(int codec_id, const std::uint8_t* configuration, int configuration_size, int sample_rate) {
    close();
    const auto id = static_cast<AVCodecID>(codec_id);
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return false;
    context_ = avcodec_alloc_context3(codec);
    bool made = context_ != nullptr;
    if (made && configuration_size > 0) {
        context_->extradata = static_cast<std::uint8_t*>(av_mallocz(configuration_size + AV_INPUT_BUFFER_PADDING_SIZE));
        made = context_->extradata != nullptr;
        if (made) {
            std::memcpy(context_->extradata, configuration, configuration_size);
            context_->extradata_size = configuration_size;
        }
    }
    if (made && sample_rate > 0) {
        context_->sample_rate = sample_rate;
        const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        made = av_channel_layout_copy(&context_->ch_layout, &stereo) == 0;
    }
    made = made && avcodec_open2(context_, codec, nullptr) == 0;
    if (made) parser_ = av_parser_init(codec_id);
    made = made && parser_ != nullptr;
    if (made) {
        // Every packet holds whole access units: without this the parser would keep what it was
        // given until a frame boundary it never finds in raw AAC, growing without end.
        parser_->flags |= PARSER_FLAG_COMPLETE_FRAMES;
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        made = frame_ && packet_ && queue_.init();
    }
    if (!made) {
        close();
        return false;
    }
    packet_serial_ = -1;
    next_pts_ = AV_NOPTS_VALUE;
    return true;
}

void DecoderState::close() {
    queue_.destroy();
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    if (parser_) av_parser_close(parser_);
    parser_ = nullptr;
    avcodec_free_context(&context_);
    packet_pending_ = false;
}

int DecoderState::sampleRate() const { return context_ ? context_->sample_rate : 0; }

void DecoderState::markKeyFrame(AVPacket* packet) {
    std::uint8_t* out = nullptr;
    int out_size = 0;
    av_parser_parse2(parser_, context_, &out, &out_size, packet->data, packet->size, AV_NOPTS_VALUE, AV_NOPTS_VALUE,
                     -1);
    if (parser_->key_frame == 1) packet->flags |= AV_PKT_FLAG_KEY;
}

int DecoderState::decodeFrame() {
    for (;;) {
        if (queue_.serial() == packet_serial_) {
            for (;;) {
                const int result = avcodec_receive_frame(context_, frame_);
                if (result >= 0) {
                    if (context_->codec_type == AVMEDIA_TYPE_VIDEO) {
                        frame_->pts = frame_->pkt_dts;
                    } else {
                        const AVRational base{1, frame_->sample_rate};
                        if (frame_->pts != AV_NOPTS_VALUE) {
                            frame_->pts = av_rescale_q(frame_->pts, context_->pkt_timebase, base);
                        } else if (next_pts_ != AV_NOPTS_VALUE) {
                            frame_->pts = av_rescale_q(next_pts_, AVRational{next_pts_base_num_, next_pts_base_den_}, base);
                        }
                        if (frame_->pts != AV_NOPTS_VALUE) {
                            next_pts_ = frame_->pts + frame_->nb_samples;
                            next_pts_base_num_ = base.num;
                            next_pts_base_den_ = base.den;
                        }
                    }
                    return 1;
                }
                if (result == AVERROR_EOF) {
                    avcodec_flush_buffers(context_);
                    return 0;
                }
                if (result == AVERROR(EAGAIN)) break;
                // Any other answer reports a fault in a frame already given; the next asks on.
            }
        }
        if (packet_pending_) {
            packet_pending_ = false;
        } else {
            for (;;) {
                std::int32_t serial = 0;
                if (!queue_.get(packet_, serial)) return 0;
                if (serial != packet_serial_) {
                    avcodec_flush_buffers(context_);
                                    next_pts_ = AV_NOPTS_VALUE;
                }
                packet_serial_ = serial;
                if (serial == queue_.serial()) break;
                av_packet_unref(packet_);
            }
        }
        if (avcodec_send_packet(context_, packet_) == AVERROR(EAGAIN)) {
            packet_pending_ = true;
        } else {
            av_packet_unref(packet_);
        }
    }
}

}  // namespace Velmar::Http::Receiver
