#pragma once

#include <atomic>
#include <cstdint>

struct AVFifo;
struct AVPacket;

namespace Velmar::Http::Receiver {

// The packets of one medium between their arrival and their decoder. No lock: the strand that
// delivers the medium's packets uses it; the serial and count are atomic because the mirroring
// window reads them. A flush advances the serial, so what was decoded from earlier packets is
// known as stale.
class PacketQueue {
public:
    PacketQueue() = default;
    ~PacketQueue();
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    // Empties the queue and makes its FIFO. The serial starts over at 1, a run that no decoder
    // has seen yet.
    bool init();
    void destroy();

    // Takes the packet's contents (the caller's packet is left empty, also on failure).
    bool put(AVPacket* packet);
    // Moves the oldest packet into `into` without waiting; false when there is none.
    bool get(AVPacket* into, std::int32_t& serial);
    void flush();

    std::int32_t serial() const { return serial_.load(); }
    std::int32_t packets() const { return count_.load(); }

private:
    AVFifo* fifo_ = nullptr;
    std::atomic<std::int32_t> serial_{0};
    std::atomic<std::int32_t> count_{0};
};

}  // namespace Velmar::Http::Receiver
