#include "core/session_frame.hpp"

#include <algorithm>

namespace core {
namespace {

std::uint64_t sessionProofTag(std::uint8_t type) {
    return type == BT_MSG_CA_CERTIFICATE ? SESSION_PROOF_TAG_A : SESSION_PROOF_TAG_B;
}

bool isCertificateType(std::uint8_t type) { return type == BT_MSG_CA_CERTIFICATE || type == BT_MSG_CERTIFICATE_STATE; }

}  // namespace

std::uint8_t sessionFocusFlags(const SessionFocus& focus) {
    return static_cast<std::uint8_t>((focus.position & 0x03) | (focus.mouse_mode == 1 ? 0x04 : 0) |
                                     (focus.mouse_mode == 2 ? 0x08 : 0) | (focus.return_at_edge ? 0x10 : 0) |
                                     (focus.clipboard ? 0x20 : 0) | (focus.release ? 0x40 : 0) |
                                     (focus.drag_held ? 0x80 : 0));
}

Result<Bytes> encodeSessionFrame(SessionDirection direction, std::uint8_t type, ByteView payload) {
    if (sessionTypeIsShort(type)) {
        if (!payload.empty()) return makeError(std::errc::invalid_argument, "session frame without payload");
        return Bytes{kSessionMagic, static_cast<std::uint8_t>(direction), type};
    }
    if (payload.size() > kSessionPayloadMax) return makeError(std::errc::message_size, "session frame payload");
    Bytes frame(kSessionHeaderSize + payload.size());
    frame[0] = kSessionMagic;
    frame[1] = static_cast<std::uint8_t>(direction);
    frame[2] = type;
    storeLe16(frame.data() + 3, static_cast<std::uint16_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), frame.begin() + kSessionHeaderSize);
    return frame;
}

Bytes encodeServerHello(std::uint8_t focus_flags, bool holds_input) {
    const std::uint8_t payload[] = {focus_flags, static_cast<std::uint8_t>(holds_input ? 1 : 0),
                                    kSessionProtocolVersion};
    return *encodeSessionFrame(SessionDirection::ToClient, BT_MSG_SERVER_HELLO, payload);
}

Result<Bytes> encodeCertificateFrame(std::uint8_t type, ByteView data) {
    if (!isCertificateType(type) || data.empty() || data.size() > kSessionCertificateDataMax)
        return makeError(std::errc::invalid_argument, "certificate frame");
    Bytes payload(data.begin(), data.end());
    payload.resize(data.size() + kSessionProofTagSize);
    storeLe64(payload.data() + data.size(), sessionProofTag(type));
    return encodeSessionFrame(SessionDirection::ToClient, type, payload);
}

std::optional<ByteView> certificateFrameData(std::uint8_t type, ByteView payload) {
    if (!isCertificateType(type) || payload.size() <= kSessionProofTagSize) return std::nullopt;
    const std::size_t data_size = payload.size() - kSessionProofTagSize;
    if (loadLe64(payload.data() + data_size) != sessionProofTag(type)) return std::nullopt;
    return payload.first(data_size);
}

Bytes encodeAddressList(std::span<const std::array<std::uint8_t, 4>> ipv4,
                        std::span<const std::array<std::uint8_t, 16>> ipv6) {
    Bytes payload(2);
    std::size_t v4 = 0, v6 = 0;
    for (; v4 < ipv4.size() && payload.size() + 4 <= kSessionFixedPayloadSize; ++v4)
        payload.insert(payload.end(), ipv4[v4].begin(), ipv4[v4].end());
    for (; v6 < ipv6.size() && payload.size() + 16 <= kSessionFixedPayloadSize; ++v6)
        payload.insert(payload.end(), ipv6[v6].begin(), ipv6[v6].end());
    payload[0] = static_cast<std::uint8_t>(v4);
    payload[1] = static_cast<std::uint8_t>(v6);
    return *encodeSessionFrame(SessionDirection::ToClient, BT_MSG_ADDRESS_TO_CLIENT, payload);
}

Result<ClientHello> readClientHello(ByteView payload) {
    using H = ClientHello;
    if (payload.size() != H::kSize) return makeError(std::errc::message_size, "client hello");
    return ClientHello{payload[H::kKindOffset],          payload[H::kVersionOffset],
                       payload[H::kSubVersionOffset],    payload[H::kKoreanLayoutOffset],
                       loadLe16(payload.data() + H::kWidthOffset), loadLe16(payload.data() + H::kHeightOffset)};
}

Bytes encodeClientHello(const ClientHello& hello) {
    using H = ClientHello;
    std::array<std::uint8_t, H::kSize> payload{};
    payload[H::kKindOffset] = hello.kind;
    payload[H::kVersionOffset] = hello.version;
    payload[H::kSubVersionOffset] = hello.sub_version;
    payload[H::kKoreanLayoutOffset] = hello.korean_layout;
    storeLe16(payload.data() + H::kWidthOffset, hello.width);
    storeLe16(payload.data() + H::kHeightOffset, hello.height);
    return *encodeSessionFrame(SessionDirection::ToServer, BT_MSG_CLIENT_HELLO, payload);
}

ByteView wholeUtf8Prefix(ByteView text) {
    // Walk back over at most three continuation bytes to the last lead byte; keep it only when
    // the character it starts is complete.
    std::size_t lead = text.size();
    for (std::size_t back = 0; back < 4 && lead > 0; ++back) {
        --lead;
        if ((text[lead] & 0xC0) != 0x80) break;
    }
    if (lead == text.size()) return text;
    const std::uint8_t first = text[lead];
    const std::size_t width = first < 0x80 ? 1 : (first & 0xE0) == 0xC0 ? 2 : (first & 0xF0) == 0xE0 ? 3
                                               : (first & 0xF8) == 0xF0 ? 4
                                                                         : 1;
    return lead + width <= text.size() ? text : text.first(lead);
}

SessionFrameReceiver::SessionFrameReceiver(SessionDirection incoming, std::size_t clipboard_kept)
    : direction_(static_cast<std::uint8_t>(incoming)), clipboard_kept_(clipboard_kept) {}

bool SessionFrameReceiver::handOver(const Handler& on_frame) {
    SessionFrame frame{type_, length_, {}};
    if (sessionTypeIsAllocated(type_)) frame.payload = allocated_;
    else if (!sessionTypeIsShort(type_)) frame.payload = ByteView(fixed_).first(std::min(length_, fixed_.size()));
    const bool close = on_frame(frame);
    allocated_.clear();
    allocated_.shrink_to_fit();
    state_ = State::Magic;
    return close;
}

bool SessionFrameReceiver::feed(ByteView bytes, const Handler& on_frame) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::uint8_t byte = bytes[at];
        switch (state_) {
        case State::Magic:
            ++at;
            if (byte == kSessionMagic) state_ = State::Direction;
            break;
        case State::Direction:
            // Another byte keeps waiting for the direction byte rather than for FE again.
            ++at;
            if (byte == direction_) state_ = State::Type;
            break;
        case State::Type:
            ++at;
            type_ = byte;
            if (sessionTypeIsShort(type_)) {
                length_ = 0;
                if (handOver(on_frame)) return true;
            } else {
                state_ = State::LengthLow;
            }
            break;
        case State::LengthLow:
            ++at;
            length_ = byte;
            state_ = State::LengthHigh;
            break;
        case State::LengthHigh:
            ++at;
            length_ |= static_cast<std::size_t>(byte) << 8;
            position_ = 0;
            dropped_ = false;
            allocated_.clear();
            if (length_ == 0) {
                if (handOver(on_frame)) return true;
                break;
            }
            if (sessionTypeIsAllocated(type_))
                allocated_.resize(type_ == BT_MSG_CLIPBOARD_TO_SERVER ? std::min(length_, clipboard_kept_) : length_);
            state_ = State::Payload;
            break;
        case State::Payload: {
            const std::size_t n = std::min(length_ - position_, bytes.size() - at);
            const ByteView run = bytes.subspan(at, n);
            const bool allocated = sessionTypeIsAllocated(type_);
            const std::size_t keep = allocated ? allocated_.size() : fixed_.size();
            if (position_ < keep) {
                const std::size_t stored = std::min(n, keep - position_);
                std::copy_n(run.begin(), stored, (allocated ? allocated_.data() : fixed_.data()) + position_);
            }
            // A fixed frame past its buffer is not handed over; a cut clipboard frame is.
            if (!allocated && position_ + n > keep) dropped_ = true;
            position_ += n;
            at += n;
            if (position_ == length_) {
                if (dropped_) {
                    state_ = State::Magic;
                } else if (handOver(on_frame)) {
                    return true;
                }
            }
            break;
        }
        }
    }
    return false;
}

}  // namespace core
