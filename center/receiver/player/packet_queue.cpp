#include "center/receiver/player/packet_queue.hpp"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/fifo.h>
}

namespace Velmar::Http::Receiver {

namespace {

// The FIFO holds the packet's address and its serial.
struct Entry {
    AVPacket* packet;
    std::int32_t serial;
};

}  // namespace

PacketQueue::~PacketQueue() { destroy(); }

bool PacketQueue::init() {
    destroy();
    serial_ = 1;
    count_ = 0;
    fifo_ = av_fifo_alloc2(1, sizeof(Entry), AV_FIFO_FLAG_AUTO_GROW);
    return fifo_ != nullptr;
}

void PacketQueue::destroy() {
    if (!fifo_) return;
    flush();
    av_fifo_freep2(&fifo_);
}

bool PacketQueue::put(AVPacket* packet) {
    AVPacket* own = av_packet_alloc();
    if (!own) {
        av_packet_unref(packet);
        return false;
    }
    av_packet_move_ref(own, packet);
    const Entry entry{own, serial_.load()};
    if (!fifo_ || av_fifo_write(fifo_, &entry, 1) < 0) {
        av_packet_free(&own);
        return false;
    }
    count_.fetch_add(1);
    return true;
}

bool PacketQueue::get(AVPacket* into, std::int32_t& serial) {
    Entry entry{};
    if (!fifo_ || av_fifo_read(fifo_, &entry, 1) < 0) return false;
    count_.fetch_sub(1);
    av_packet_move_ref(into, entry.packet);
    serial = entry.serial;
    av_packet_free(&entry.packet);
    return true;
}

void PacketQueue::flush() {
    Entry entry{};
    while (fifo_ && av_fifo_read(fifo_, &entry, 1) >= 0) av_packet_free(&entry.packet);
    count_.exchange(0);
    serial_.fetch_add(1);
}

}  // namespace Velmar::Http::Receiver
