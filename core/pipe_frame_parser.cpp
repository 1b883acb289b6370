#include "universe/host/pipe_frame_parser.hpp"

#include "core/pipe_frame.hpp"

#include <algorithm>
#include <new>

namespace Velmar::Host {

std::uint32_t PipeFrameParser::maxHeapPayload(std::uint8_t code) {
    using namespace core::PipeCommand;
    switch (code) {
        case PIPE_CMD_CLIPBOARD_DATA: return 8u << 20;  // rich text and HTML of a large document
        case PIPE_CMD_DROP_FILES: return 4u << 20;      // a drag report and a long file list
        case PIPE_CMD_SHARED_FOLDERS: return 1u << 20;
        case PIPE_CMD_RENAME_DEVICE: return 1024;
        default: return 0;  // no other heap command exists
    }
}

void PipeFrameParser::reset() {
    state_ = State::magic1;
    heap_payload_.clear();
    heap_payload_.shrink_to_fit();
}

PipeFrameParser::Status PipeFrameParser::feed(core::ByteView bytes, const FrameHandler& on_frame) {
    auto complete = [&] {
        ParsedPipeFrame frame;
        frame.code = code_;
        frame.parameter = parameter_;
        frame.length = length_;
        frame.bad = bad_;
        if (code_ >= core::kPipeHeapCodes)
            frame.payload = heap_payload_;
        else
            frame.payload = core::ByteView(inline_payload_, std::min<std::size_t>(length_, core::kPipeInlinePayload));
        on_frame(frame);
        heap_payload_.clear();
        state_ = State::magic1;
    };

    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t byte = bytes[i];
        switch (state_) {
            case State::magic1:
                if (byte == core::kPipeMagicToEngine) state_ = State::magic2;
                ++i;
                break;
            case State::magic2:
                // Bytes are skipped until the CC arrives.
                if (byte == core::kPipeMagicSecond) state_ = State::code;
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
                std::fill(std::begin(inline_payload_), std::end(inline_payload_), 0);
                if (length_ == 0) {
                    complete();
                    break;
                }
                if (code_ >= core::kPipeHeapCodes) {
                    if (length_ > maxHeapPayload(code_)) {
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
                    if (code_ >= core::kPipeHeapCodes) {
                        if (!bad_) heap_payload_[at] = bytes[i + k];
                    } else if (at < core::kPipeInlinePayload) {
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

}  // namespace Velmar::Host
