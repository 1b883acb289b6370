#pragma once

#include "core/bytes.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace core {

// One frame as the parser completed it. Codes below 0x80 keep at most the inline capacity of
// payload bytes; a frame that announced more is consumed whole and marked bad.
struct ParsedPipeFrame {
    std::uint8_t code = 0;
    std::uint8_t parameter = 0;
    std::uint32_t length = 0;  // as announced
    ByteView payload;          // the bytes kept: min(length, inline capacity), or all of a heap payload
    bool bad = false;
};

// Cuts a service pipe byte stream into frames, byte by byte, across reads: bytes are skipped until
// the first magic byte, then until CC. Each program reads the other's direction (EF CC towards the
// engine program, EE CC towards the desktop program) with its own inline capacity and heap bounds.
// It knows nothing of the hello gate or the pipe.
class PipeFrameParser {
public:
    enum class Status { ok, oversized };
    // The largest heap payload accepted for a code of 0x80 or more.
    using HeapBound = std::uint32_t (*)(std::uint8_t code);
    using FrameHandler = std::function<void(const ParsedPipeFrame&)>;

    PipeFrameParser(std::uint8_t first_magic, std::size_t inline_capacity, HeapBound heap_bound);

    // Feeds bytes; calls the handler for every completed frame, in order. Returns oversized (and
    // stops) when a heap frame announced more than its code allows: the sender is not to be
    // believed, and no buffer is allocated on its word.
    Status feed(ByteView bytes, const FrameHandler& on_frame);
    void reset();

private:
    enum class State : std::uint8_t { magic1, magic2, code, parameter, length0, length1, length2, payload };

    std::uint8_t first_magic_;
    HeapBound heap_bound_;
    State state_ = State::magic1;
    std::uint8_t code_ = 0;
    std::uint8_t parameter_ = 0;
    std::uint32_t length_ = 0;
    std::uint32_t position_ = 0;
    bool bad_ = false;
    std::vector<std::uint8_t> inline_payload_;
    std::vector<std::uint8_t> heap_payload_;
};

}  // namespace core
