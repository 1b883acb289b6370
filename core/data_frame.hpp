#pragma once

#include "core/bytes.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

// The data channel between a client PC and its server PC carries DataFrames with clipboard
// contents: EF 2C, a type byte, a 24-bit little-endian payload length (always present), the payload.
namespace core {

struct DataFrame {
    static constexpr std::uint8_t kMagic0 = 0xEF;
    static constexpr std::uint8_t kMagic1 = 0x2C;
    static constexpr std::size_t kTypeOffset = 2;
    static constexpr std::size_t kLengthOffset = 3;
    static constexpr std::size_t kHeaderSize = 6;
    static_assert(kLengthOffset + 3 == kHeaderSize);
    static constexpr std::uint32_t kMaxPayload = 0xFFFFFF;
};

// DataMessageType. Types below 0x40 reach the engine window (0x01 goes to the file-list handler),
// 0x40 to 0xBF are received and dropped, 0xC0 and above mark the next frame as new content.
inline constexpr std::uint8_t DATA_MSG_FILE_LIST = 0x01;
inline constexpr std::uint8_t DATA_MSG_TEXT = 0x02;
inline constexpr std::uint8_t DATA_MSG_RTF = 0x03;
inline constexpr std::uint8_t DATA_MSG_HTML = 0x04;
inline constexpr std::uint8_t DATA_MSG_IMAGE = 0x05;
inline constexpr std::uint8_t DATA_MSG_NEXT_FLAG = 0xC0;
inline constexpr std::uint8_t kDataDiscardedTypes = 0x40;  // first type that is dropped

// What the receiving side does with a data frame of a type.
enum class DataDelivery { fileList, engineWindow, discard, nextContent };
DataDelivery dataDelivery(std::uint8_t type);

// Code under which a frame reaches the engine window: the type's low six bits, bit 15 when the
// window must empty the clipboard first.
inline constexpr std::uint16_t kNewContentCode = 0x8000;

std::array<std::uint8_t, DataFrame::kHeaderSize> encodeDataFrameHeader(std::uint8_t type, std::uint32_t length);
Bytes encodeDataFrame(std::uint8_t type, ByteView payload);

// Byte-fed receiver of DataFrames, kept from chunk to chunk. Every complete frame is delivered
// with its payload, which the handler may keep; a frame whose buffer could not be allocated is
// consumed and not delivered.
class DataFrameParser {
public:
    using Handler = std::function<void(std::uint8_t type, Bytes&& payload)>;

    explicit DataFrameParser(Handler handler);

    void feed(ByteView chunk);
    void reset();

private:
    enum class State : std::uint8_t { hunt, magic1, type, length0, length1, length2, payload };

    void startPayload();
    void deliver();

    Handler handler_;
    State state_ = State::hunt;
    std::uint8_t type_ = 0;
    std::uint32_t length_ = 0;
    std::uint32_t position_ = 0;
    bool stored_ = false;
    Bytes payload_;
};

}  // namespace core
