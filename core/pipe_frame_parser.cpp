#include "core/pipe_frame_parser.hpp"

#include "core/pipe_frame.hpp"

#include <algorithm>
#include <new>

namespace core {

PipeFrameParser::PipeFrameParser(std::uint8_t first_magic, std::size_t inline_capacity, HeapBound heap_bound)
    : first_magic_(first_magic), heap_bound_(heap_bound), inline_payload_(inline_capacity) {}

void PipeFrameParser::reset() {
    state_ = State::magic1;
    heap_payload_.clear();
    heap_payload_.shrink_to_fit();
}

PipeFrameParser::Status PipeFrameParser::feed(ByteView bytes, const FrameHandler& on_frame) {
    auto complete = [&] {
        ParsedPipeFrame frame;
        frame.code = code_;
        frame.parameter = parameter_;
        frame.length = length_;
        frame.bad = bad_;
        if (code_ >= kPipeHeapCodes)
            frame.payload = heap_payload_;
        else
            frame.payload = ByteView(inline_payload_.data(), std::min<std::size_t>(length_, inline_payload_.size()));
        on_frame(frame);
        heap_payload_.clear();
        state_ = State::magic1;
    };

    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t byte = bytes[i];
        switch (state_) {
            case State::magic1:
                if (byte == first_magic_) state_ = State::magic2;
                ++i;
                break;
            case State::magic2:
                // Bytes are skipped until the CC arrives.
                if (byte == kPipeMagicSecond) state_ = State::code;
                ++i;
                break;
            case State::code:
                code_ = byte;
                state_ = State::parameter;
                ++i;
                break;
            case State::parameter:
                parameter_ = byte;
                state_ = State::length0;
                ++i;
                break;
            case State::length0:
                length_ = byte;
                state_ = State::length1;
                ++i;
                break;
            case State::length1:
                length_ |= static_cast<std::uint32_t>(byte) << 8;
                state_ = State::length2;
                ++i;
                break;
            case State::length2:
                length_ |= static_cast<std::uint32_t>(byte) << 16;
                ++i;
                position_ = 0;
                bad_ = false;
                std::fill(inline_payload_.begin(), inline_payload_.end(), 0);
                if (length_ == 0) {
                    complete();
                    break;
                }
                if (code_ >= kPipeHeapCodes) {
                    if (length_ > heap_bound_(code_)) {
                        state_ = State::magic1;
                        return Status::oversized;
                    }
                    try {
                        heap_payload_.resize(length_);
                    } catch (const std::bad_alloc&) {
                        bad_ = true;
                    }
                }
                state_ = State::payload;
                break;
            case State::payload: {
                const std::size_t take = std::min<std::size_t>(bytes.size() - i, length_ - position_);
                for (std::size_t k = 0; k < take; ++k) {
                    const std::uint32_t at = position_ + static_cast<std::uint32_t>(k);
                    if (code_ >= kPipeHeapCodes) {
                        if (!bad_) heap_payload_[at] = bytes[i + k];
                    } else if (at < inline_payload_.size()) {
                        inline_payload_[at] = bytes[i + k];
                    } else {
                        bad_ = true;
                    }
                }
                position_ += static_cast<std::uint32_t>(take);
                i += take;
                if (position_ == length_) complete();
                break;
            }
        }
    }
    return Status::ok;
}

}  // namespace core
