#pragma once

#include "core/bytes.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

// The control channel between a client PC and its server PC carries ControlFrames: FE E1, a type
// byte and, unless bit 7 of the type is set, a 24-bit little-endian payload length and the payload.
namespace core {

struct ControlFrame {
    static constexpr std::uint8_t kMagic0 = 0xFE;
    static constexpr std::uint8_t kMagic1 = 0xE1;
    static constexpr std::size_t kTypeOffset = 2;
    static constexpr std::size_t kLengthOffset = 3;
    static constexpr std::size_t kHeaderSize = 6;
    static constexpr std::size_t kShortSize = 3;  // a type with bit 7 set ends after the type byte
    static_assert(kLengthOffset + 3 == kHeaderSize);
    static constexpr std::uint32_t kMaxPayload = 0xFFFFFF;
    // Payloads of types without kAllocateBit must fit this receiver buffer; longer ones are dropped.
    static constexpr std::size_t kFixedPayloadSize = 1024;
    static constexpr std::uint8_t kNoLengthBit = 0x80;
    static constexpr std::uint8_t kAllocateBit = 0x40;
};

// Types are compared whole, flags included: 0x43 and 0x03 are different messages.
// Client PC to server PC.
inline constexpr std::uint8_t CTRL_MSG_HEARTBEAT = 0x00;  // both directions
inline constexpr std::uint8_t CTRL_MSG_CLIENT_HELLO = 0x01;
inline constexpr std::uint8_t CTRL_MSG_RETURN_TO_SERVER = 0x02;
inline constexpr std::uint8_t CTRL_MSG_MAP_HOST_REQUEST = 0x04;
inline constexpr std::uint8_t CTRL_MSG_LOCK_KEYS = 0x06;
inline constexpr std::uint8_t CTRL_MSG_DRAG_REPORT_TO_SERVER = 0x09;
inline constexpr std::uint8_t CTRL_MSG_RELEASE_BUTTONS = 0x0B;
inline constexpr std::uint8_t CTRL_MSG_CLIPBOARD_CLAIM = 0x43;
inline constexpr std::uint8_t CTRL_MSG_DROP_FILES_TO_SERVER = 0x48;
inline constexpr std::uint8_t CTRL_MSG_UNMAP_DRIVE = 0x85;
inline constexpr std::uint8_t CTRL_MSG_RESYNC_SESSIONS = 0x87;
inline constexpr std::uint8_t CTRL_MSG_DRAG_END_TO_SERVER = 0x8A;
inline constexpr std::uint8_t CTRL_MSG_DRAG_CANCEL_TO_SERVER = 0x8C;
// Server PC to client PC.
inline constexpr std::uint8_t CTRL_MSG_FOCUS_IN = 0x01;
inline constexpr std::uint8_t CTRL_MSG_FOCUS_OUT = 0x03;
inline constexpr std::uint8_t CTRL_MSG_KEYBOARD_RECORDS = 0x04;
inline constexpr std::uint8_t CTRL_MSG_MOUSE_RECORDS = 0x05;
inline constexpr std::uint8_t CTRL_MSG_CLIPBOARD_CLAIM_RESULT = 0x08;
inline constexpr std::uint8_t CTRL_MSG_DRAG_REPORT_TO_CLIENT = 0x0D;
inline constexpr std::uint8_t CTRL_MSG_RELEASE_INPUT = 0x0E;
inline constexpr std::uint8_t CTRL_MSG_POSITION_REPORT_TO_CLIENT = 0x10;
inline constexpr std::uint8_t CTRL_MSG_CLIPBOARD_DATA = 0x49;
inline constexpr std::uint8_t CTRL_MSG_DROP_FILES_TO_CLIENT = 0x4C;
inline constexpr std::uint8_t CTRL_MSG_SWITCH_ACK = 0x82;
inline constexpr std::uint8_t CTRL_MSG_CLIPBOARD_CHANGED = 0x8B;
inline constexpr std::uint8_t CTRL_MSG_DRAG_END_TO_CLIENT = 0x8F;

// Header and payload in one buffer. A type with kNoLengthBit set is written as its three bytes
// and carries no payload; the payload must fit 24 bits.
Bytes encodeControlFrame(std::uint8_t type, ByteView payload = {});

// The server's heartbeat has no payload: the top length byte says whether the server holds the
// console user's token.
std::array<std::uint8_t, ControlFrame::kHeaderSize> encodeServerHeartbeat(bool hasConsoleToken);

// Which end reads: a client PC takes a heartbeat from the server as complete after its header,
// whatever the length field says, because the server uses the length as a flag.
enum class ControlEnd { server, client };

// Byte-fed receiver of ControlFrames, kept from chunk to chunk. Bytes before a frame start are
// skipped; a payload that cannot be stored (too long for the fixed buffer, or its allocation
// failed) is consumed and the frame is not delivered.
class ControlFrameParser {
public:
    // length is the frame's length field (the heartbeat flag for a server heartbeat read by a
    // client), payload what was stored of it.
    using Handler = std::function<void(std::uint8_t type, std::uint32_t length, ByteView payload)>;

    ControlFrameParser(ControlEnd end, Handler handler);

    void feed(ByteView chunk);
    void reset();

private:
    enum class State : std::uint8_t { hunt, magic1, type, length0, length1, length2, payload };

    void startPayload();
    void finishFrame();

    ControlEnd end_;
    Handler handler_;
    State state_ = State::hunt;
    std::uint8_t type_ = 0;
    std::uint32_t length_ = 0;
    std::uint32_t position_ = 0;
    bool overflow_ = false;
    Bytes allocated_;
    std::array<std::uint8_t, ControlFrame::kFixedPayloadSize> fixed_{};
};

}  // namespace core
