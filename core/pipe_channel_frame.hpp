#pragma once

#include "core/bytes.hpp"
#include "core/keyboard_input_data.hpp"
#include "core/mouse_input_data.hpp"
#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <variant>

// The helper pipe between the user-session helper and the server engine: every message is a
// PipeChannelFrame, EF CC in both directions, a code, a parameter, a 16-bit little-endian payload
// length and the payload.
namespace core {

struct PipeChannelFrameHeader {
    static constexpr std::size_t kSize = 6;
    static constexpr std::size_t kMagicOffset = 0;
    static constexpr std::size_t kCodeOffset = 2;
    static constexpr std::size_t kParameterOffset = 3;
    static constexpr std::size_t kLengthOffset = 4;
    static_assert(kLengthOffset + 2 == kSize);
    static constexpr std::uint8_t kMagicFirst = 0xEF;
    static constexpr std::uint8_t kMagicSecond = 0xCC;
    // A receiver keeps this many payload bytes of a record; a longer record is skipped.
    static constexpr std::size_t kPayloadKept = 64;
};

// Codes; the hello and the target share one number, told apart by direction.
inline constexpr std::uint8_t CHANNEL_MSG_HELLO = 0x5F;   // helper to worker: the 8-byte value
inline constexpr std::uint8_t CHANNEL_MSG_TARGET = 0x5F;  // worker to helper: the position, no payload
inline constexpr std::uint8_t CHANNEL_MSG_INPUT = 0x60;   // helper to worker: one input record

// The parameter of CHANNEL_MSG_INPUT.
enum class ChannelInputKind : std::uint8_t {
    CHANNEL_INPUT_KEYBOARD = 0,
    CHANNEL_INPUT_MOUSE = 1,
    CHANNEL_INPUT_MEDIA_KEY = 2,
};

// Identifies the system's own helper in its hello (any fixed value both ends share). It names the
// sender; who may send is decided by the pipe's peer check.
inline constexpr std::uint64_t CHANNEL_HELLO_VALUE = 0x31'50'4C'48'52'4D'4C'56ULL;  // "VLMRHLP1"
inline constexpr std::size_t kChannelHelloSize = 8;

// A media key change: the key code (Linux input event codes), then 1 pressed or 0 released.
struct ChannelMediaKey {
    static constexpr std::size_t kSize = 2;
    static constexpr std::size_t kCodeOffset = 0;
    static constexpr std::size_t kPressedOffset = 1;
    static_assert(kPressedOffset + 1 == kSize);

    std::uint8_t code = 0;
    bool pressed = false;
    bool operator==(const ChannelMediaKey&) const = default;
};
std::array<std::uint8_t, ChannelMediaKey::kSize> serialize(const ChannelMediaKey& key);

using ChannelInput = std::variant<KEYBOARD_INPUT_DATA, MOUSE_INPUT_DATA, ChannelMediaKey>;

// The record of a CHANNEL_MSG_INPUT, only with exactly its kind's length: the receiver's payload
// buffer still holds an earlier record's bytes past a short one. Unknown kinds are errors too.
Result<ChannelInput> parseChannelInput(std::uint8_t kind, ByteView payload);
// True for a hello payload of exactly the 8 bytes of CHANNEL_HELLO_VALUE.
bool isChannelHello(ByteView payload);

Bytes encodePipeChannelFrame(std::uint8_t code, std::uint8_t parameter, ByteView payload = {});

// One record as the parser completed it: the announced length and the bytes kept of it.
struct PipeChannelRecord {
    std::uint8_t code = 0;
    std::uint8_t parameter = 0;
    std::uint16_t length = 0;
    ByteView payload;  // min(length, kPayloadKept) bytes; valid during the handler only
};

// Cuts a helper pipe byte stream into records, byte by byte, across reads. After EF every byte
// but CC is skipped (EF 00 CC starts a record). A record longer than kPayloadKept is consumed and
// dropped, so the parser stays in step. It knows nothing of the hello gate or the pipe.
class PipeChannelParser {
public:
    using RecordHandler = std::function<void(const PipeChannelRecord&)>;

    void feed(ByteView bytes, const RecordHandler& on_record);
    void reset();

private:
    enum class State : std::uint8_t { magic1, magic2, code, parameter, length0, length1, payload };

    State state_ = State::magic1;
    std::uint8_t code_ = 0;
    std::uint8_t parameter_ = 0;
    std::uint16_t length_ = 0;
    std::uint16_t received_ = 0;
    std::array<std::uint8_t, PipeChannelFrameHeader::kPayloadKept> payload_{};
};

}  // namespace core
