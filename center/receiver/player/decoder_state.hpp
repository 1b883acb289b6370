#pragma once

#include "center/receiver/player/packet_queue.hpp"

#include <cstdint>

struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;

namespace Velmar::Http::Receiver {

// One opened decoder with its packet queue, used by the strand that delivers the medium's
// packets. It owns the codec context, the parser and the working packet and frame.
class DecoderState {
public:
    DecoderState() = default;
    ~DecoderState();
    DecoderState(const DecoderState&) = delete;
    DecoderState& operator=(const DecoderState&) = delete;

    // Opens the H.264 decoder; false (and nothing kept) when any part cannot be made.
    bool openVideo();
    // Opens the AAC decoder for the given codec configuration, sample rate and two channels.
    bool openAudio(const std::uint8_t* configuration, int configuration_size, int sample_rate);
    bool isOpen() const { return context_ != nullptr; }
    void close();

    // Runs the parser over the packet for its key-frame flag only.
    void markKeyFrame(AVPacket* packet);

    // 1 with a frame in frame(), 0 when no frame can be had from the queued packets now, negative
    // on an error. Never waits.
    int decodeFrame();

    PacketQueue& queue() { return queue_; }
    const PacketQueue& queue() const { return queue_; }
    AVFrame* frame() { return frame_; }
    std::int32_t packetSerial() const { return packet_serial_; }
    int sampleRate() const;

private:
    bool open(int codec_id, const std::uint8_t* configuration, int configuration_size, int sample_rate);

    PacketQueue queue_;
    AVCodecContext* context_ = nullptr;
    AVCodecParserContext* parser_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    bool packet_pending_ = false;
    std::int32_t packet_serial_ = -1;
    std::int64_t next_pts_ = 0;
    int next_pts_base_num_ = 0;
    int next_pts_base_den_ = 1;
};

}  // namespace Velmar::Http::Receiver
