#pragma once

#include "core/bytes.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace Velmar::Host {

// One frame as the parser completed it. Codes below 0x80 carry at most 36 payload bytes (inline);
// a frame that announced more is consumed whole and marked bad.
struct ParsedPipeFrame {
    std::uint8_t code = 0;
    std::uint8_t parameter = 0;
    std::uint32_t length = 0;  // as announced
    core::ByteView payload;    // the bytes kept: min(length, 36) inline, or all of a heap payload
    bool bad = false;
};

// Cuts the desktop program's byte stream into frames (magic EF CC), byte by byte, across reads.
// Bytes are skipped until EF, then until CC. It knows nothing of the hello gate or the pipe.
class PipeFrameParser {
public:
    enum class Status { ok, oversized };

    // The largest heap payload accepted for a code (0x80 and above); a frame announcing more ends
    // the connection rather than making the engine allocate on the sender's word.
    static std::uint32_t maxHeapPayload(std::uint8_t code);

    using FrameHandler = std::function<void(const ParsedPipeFrame&)>;

    // Feeds bytes; calls the handler for every completed frame, in order. Returns oversized (and
    // stops feeding) when a heap frame announced more than its code allows.
    Status feed(core::ByteView bytes, const FrameHandler& on_frame);
    void reset();

private:
    enum class State : std::uint8_t { magic1, magic2, code, parameter, length0, length1, length2, payload };

    State state_ = State::magic1;
    std::uint8_t code_ = 0;
    std::uint8_t parameter_ = 0;
    std::uint32_t length_ = 0;
    std::uint32_t position_ = 0;
    bool bad_ = false;
    std::uint8_t inline_payload_[36] = {};
    std::vector<std::uint8_t> heap_payload_;
};

}  // namespace Velmar::Host
