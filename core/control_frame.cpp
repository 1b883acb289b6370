#include "core/control_frame.hpp"

#include <algorithm>
#include <cassert>
#include <new>
#include <utility>

namespace core {

Bytes encodeControlFrame(std::uint8_t type, ByteView payload) {
    if (type & ControlFrame::kNoLengthBit) {
        assert(payload.empty());
        return Bytes{ControlFrame::kMagic0, ControlFrame::kMagic1, type};
    }
    assert(payload.size() <= ControlFrame::kMaxPayload);
    Bytes frame(ControlFrame::kHeaderSize + payload.size());
    frame[0] = ControlFrame::kMagic0;
    frame[1] = ControlFrame::kMagic1;
    frame[ControlFrame::kTypeOffset] = type;
    storeLe24(frame.data() + ControlFrame::kLengthOffset, static_cast<std::uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), frame.begin() + ControlFrame::kHeaderSize);
    return frame;
}

std::array<std::uint8_t, ControlFrame::kHeaderSize> encodeServerHeartbeat(bool hasConsoleToken) {
    return {ControlFrame::kMagic0, ControlFrame::kMagic1, CTRL_MSG_HEARTBEAT, 0, 0,
            static_cast<std::uint8_t>(hasConsoleToken ? 1 : 0)};
}

ControlFrameParser::ControlFrameParser(ControlEnd end, Handler handler) : end_(end), handler_(std::move(handler)) {}

void ControlFrameParser::reset() {
    state_ = State::hunt;
    type_ = 0;
    length_ = 0;
    position_ = 0;
    overflow_ = false;
    Bytes().swap(allocated_);
}

void ControlFrameParser::feed(ByteView chunk) {
    std::size_t i = 0;
    while (i < chunk.size()) {
        if (state_ == State::payload) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(chunk.size() - i, length_ - position_));
            const ByteView piece = chunk.subspan(i, n);
            if (type_ & ControlFrame::kAllocateBit) {
                if (!overflow_) allocated_.insert(allocated_.end(), piece.begin(), piece.end());
            } else {
                const std::size_t room =
                    position_ < fixed_.size() ? std::min<std::size_t>(fixed_.size() - position_, n) : 0;
                std::copy_n(piece.begin(), room, fixed_.begin() + position_);
                if (room < n) overflow_ = true;
            }
            position_ += n;
            i += n;
            if (position_ == length_) finishFrame();
            continue;
        }
        const std::uint8_t b = chunk[i++];
        switch (state_) {
        case State::hunt:
            if (b == ControlFrame::kMagic0) state_ = State::magic1;
            break;
        case State::magic1:
            // After the first magic byte the receiver waits for the second, it does not hunt anew.
            if (b == ControlFrame::kMagic1) state_ = State::type;
            break;
        case State::type:
            type_ = b;
            if (b & ControlFrame::kNoLengthBit) {
                state_ = State::hunt;
                handler_(type_, 0, {});
            } else {
                length_ = 0;
                state_ = State::length0;
            }
            break;
        case State::length0:
            length_ = b;
            state_ = State::length1;
            break;
        case State::length1:
            length_ |= static_cast<std::uint32_t>(b) << 8;
            state_ = State::length2;
            break;
        case State::length2:
            length_ |= static_cast<std::uint32_t>(b) << 16;
            startPayload();
            break;
        case State::payload:
            break;
        }
    }
}

void ControlFrameParser::startPayload() {
    position_ = 0;
    overflow_ = false;
    Bytes().swap(allocated_);
    if (length_ == 0 || (end_ == ControlEnd::client && type_ == CTRL_MSG_HEARTBEAT)) {
        state_ = State::hunt;
        handler_(type_, length_, {});
        return;
    }
    if (type_ & ControlFrame::kAllocateBit) {
        try {
            allocated_.reserve(length_);
        } catch (const std::bad_alloc&) {
            overflow_ = true;
        }
    }
    state_ = State::payload;
}

void ControlFrameParser::finishFrame() {
    state_ = State::hunt;
    if (!overflow_) {
        const ByteView payload = (type_ & ControlFrame::kAllocateBit) ? ByteView(allocated_)
                                                                       : ByteView(fixed_.data(), length_);
        handler_(type_, length_, payload);
    }
    Bytes().swap(allocated_);
}

}  // namespace core
