#include "core/pipe_channel_frame.hpp"

#include <algorithm>

namespace core {

std::array<std::uint8_t, ChannelMediaKey::kSize> serialize(const ChannelMediaKey& key) {
    std::array<std::uint8_t, ChannelMediaKey::kSize> out{};
    out[ChannelMediaKey::kCodeOffset] = key.code;
    out[ChannelMediaKey::kPressedOffset] = key.pressed ? 1 : 0;
    return out;
}

Result<ChannelInput> parseChannelInput(std::uint8_t kind, ByteView payload) {
    auto exactly = [&](std::size_t size, const char* what) -> Result<void> {
        if (payload.size() != size) return makeError(std::errc::message_size, std::string("channel ") + what);
        return ok();
    };
    switch (static_cast<ChannelInputKind>(kind)) {
        case ChannelInputKind::CHANNEL_INPUT_KEYBOARD: {
            if (auto size = exactly(KEYBOARD_INPUT_DATA::kSize, "keyboard record"); !size) return size.error();
            auto record = parseKeyboardInputData(payload);
            if (!record) return record.error();
            return ChannelInput(*record);
        }
        case ChannelInputKind::CHANNEL_INPUT_MOUSE: {
            if (auto size = exactly(MOUSE_INPUT_DATA::kSize, "mouse record"); !size) return size.error();
            auto record = parseMouseInputData(payload);
            if (!record) return record.error();
            return ChannelInput(*record);
        }
        case ChannelInputKind::CHANNEL_INPUT_MEDIA_KEY: {
            if (auto size = exactly(ChannelMediaKey::kSize, "media key"); !size) return size.error();
            return ChannelInput(ChannelMediaKey{payload[ChannelMediaKey::kCodeOffset],
                                                payload[ChannelMediaKey::kPressedOffset] != 0});
        }
    }
    return makeError(std::errc::invalid_argument, "channel input kind " + std::to_string(kind));
}

bool isChannelHello(ByteView payload) {
    return payload.size() == kChannelHelloSize && loadLe64(payload.data()) == CHANNEL_HELLO_VALUE;
}

Bytes encodePipeChannelFrame(std::uint8_t code, std::uint8_t parameter, ByteView payload) {
    using H = PipeChannelFrameHeader;
    Bytes frame(H::kSize + payload.size());
    frame[H::kMagicOffset] = H::kMagicFirst;
    frame[H::kMagicOffset + 1] = H::kMagicSecond;
    frame[H::kCodeOffset] = code;
    frame[H::kParameterOffset] = parameter;
    storeLe16(frame.data() + H::kLengthOffset, static_cast<std::uint16_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), frame.begin() + H::kSize);
    return frame;
}

void PipeChannelParser::reset() {
    state_ = State::magic1;
    code_ = parameter_ = 0;
    length_ = received_ = 0;
}

void PipeChannelParser::feed(ByteView bytes, const RecordHandler& on_record) {
    auto complete = [&] {
        const bool too_long = length_ > payload_.size();
        state_ = State::magic1;
        if (too_long) return;
        on_record(PipeChannelRecord{code_, parameter_, length_, ByteView(payload_.data(), length_)});
    };

    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t byte = bytes[i];
        switch (state_) {
            case State::magic1:
                if (byte == PipeChannelFrameHeader::kMagicFirst) state_ = State::magic2;
                ++i;
                break;
            case State::magic2:
                // The peer's framing: after EF, bytes are skipped until CC arrives.
                if (byte == PipeChannelFrameHeader::kMagicSecond) state_ = State::code;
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
                length_ = static_cast<std::uint16_t>(length_ | (byte << 8));
                received_ = 0;
                ++i;
                if (length_ == 0) complete();
                else state_ = State::payload;
                break;
            case State::payload: {
                const std::size_t take = std::min<std::size_t>(bytes.size() - i, length_ - received_);
                for (std::size_t k = 0; k < take; ++k) {
                    const std::size_t at = received_ + k;
                    if (at < payload_.size()) payload_[at] = bytes[i + k];
                }
                received_ = static_cast<std::uint16_t>(received_ + take);
                i += take;
                if (received_ == length_) complete();
                break;
            }
        }
    }
}

}  // namespace core
