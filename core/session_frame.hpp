#pragma once

#include "core/bytes.hpp"
#include "core/peer_address_record.hpp"
#include "core/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

// The frames of the Bluetooth RFCOMM session between a server PC and its client devices: FE, a
// direction byte, a type, and unless bit 7 of the type is set a 16-bit little-endian length and
// the payload. Types with bit 6 set carry payloads of any length; the others fit a 46-byte buffer.
namespace core {

inline constexpr std::uint8_t kSessionMagic = 0xFE;
// The second magic byte names the direction.
enum class SessionDirection : std::uint8_t { ToServer = 0x4E, ToClient = 0xE4 };

inline constexpr std::size_t kSessionShortFrameSize = 3;
inline constexpr std::size_t kSessionHeaderSize = 5;
inline constexpr std::size_t kSessionFixedPayloadSize = 46;
inline constexpr std::size_t kSessionPayloadMax = 0xFFFF;
inline constexpr std::uint8_t kSessionProtocolVersion = 21;

// Client device to server PC.
inline constexpr std::uint8_t BT_MSG_CLIENT_HELLO = 0x31;
inline constexpr std::uint8_t BT_MSG_RETURN_TO_SERVER = 0x32;
inline constexpr std::uint8_t BT_MSG_ADDRESS_TO_SERVER = 0x36;
inline constexpr std::uint8_t BT_MSG_RECORD_TO_SERVER = 0x37;
inline constexpr std::uint8_t BT_MSG_CERT_STATE = 0x39;
inline constexpr std::uint8_t BT_MSG_CLIPBOARD_TO_SERVER = 0x73;
inline constexpr std::uint8_t BT_MSG_CLOSE = 0xB0;
inline constexpr std::uint8_t BT_MSG_CERT_CHANGED = 0xB8;
// A smart device stopped its share: the server forgets the slot's mount of it.
inline constexpr std::uint8_t BT_MSG_SHARE_STOPPED = 0xBA;

// Server PC to client device.
inline constexpr std::uint8_t BT_MSG_SERVER_HELLO = 0x11;
inline constexpr std::uint8_t BT_MSG_FOCUS_IN = 0x12;
// Input moves to the client without an entry point (the server places the pointer itself); with
// flag bit 6 it only asks the client to release its cursor clip.
inline constexpr std::uint8_t BT_MSG_FOCUS_IN_UNPLACED = 0x15;
inline constexpr std::uint8_t BT_MSG_FOCUS_OUT_WITH_CLIPBOARD = 0x16;
inline constexpr std::uint8_t BT_MSG_ADDRESS_TO_CLIENT = 0x18;
inline constexpr std::uint8_t BT_MSG_RECORD_TO_CLIENT = 0x19;
// The mirroring receiver's address record, for smart devices; client PCs ignore it.
inline constexpr std::uint8_t BT_MSG_RECEIVER_ADDRESS = 0x1C;
// Bytes 0-3 the pointer's x and y, 4 its buttons, 5 the modifier keys; client PCs ignore it.
inline constexpr std::uint8_t BT_MSG_POINTER_POSITION = 0x1D;
inline constexpr std::uint8_t BT_MSG_CLIPBOARD_TO_CLIENT = 0x57;
inline constexpr std::uint8_t BT_MSG_CA_CERTIFICATE = 0x5A;
inline constexpr std::uint8_t BT_MSG_CERTIFICATE_STATE = 0x5B;
inline constexpr std::uint8_t BT_MSG_REFUSE = 0x90;
inline constexpr std::uint8_t BT_MSG_RETURN_REFUSED = 0x93;
inline constexpr std::uint8_t BT_MSG_SWITCH_ACK = 0x94;

// Appended little-endian to the data of BT_MSG_CA_CERTIFICATE (A) and BT_MSG_CERTIFICATE_STATE
// (B) so that a client tells a whole certificate message from a stray one. Protocol constants
// that both ends compile in, not secrets.
inline constexpr std::uint64_t SESSION_PROOF_TAG_A = 0x56454C4D41524341ULL;
inline constexpr std::uint64_t SESSION_PROOF_TAG_B = 0x56454C4D41524456ULL;
inline constexpr std::size_t kSessionProofTagSize = 8;
inline constexpr std::size_t kSessionCertificateDataMax = kSessionPayloadMax - kSessionProofTagSize;

// Bit 7: three bytes, no length, no payload. Bit 6 (bit 7 clear): a payload of any length.
constexpr bool sessionTypeIsShort(std::uint8_t type) { return (type & 0x80) != 0; }
constexpr bool sessionTypeIsAllocated(std::uint8_t type) { return (type & 0xC0) == 0x40; }

// Byte 0 of BT_MSG_SERVER_HELLO, BT_MSG_FOCUS_IN and BT_MSG_FOCUS_IN_UNPLACED: bits 0-1 the slot's
// position, bit 2 absolute mode, bit 3 pen mode, bit 4 the return-at-edge option, bit 5 the
// clipboard option, bit 6 release only (BT_MSG_FOCUS_IN_UNPLACED), bit 7 a drag is held.
struct SessionFocus {
    std::uint8_t position = 0;
    std::uint8_t mouse_mode = 0;
    bool return_at_edge = false;
    bool clipboard = false;
    bool release = false;
    bool drag_held = false;
};
std::uint8_t sessionFocusFlags(const SessionFocus& focus);

// A whole frame; message_size when the payload does not fit the length field. A short type
// takes no payload (invalid_argument).
Result<Bytes> encodeSessionFrame(SessionDirection direction, std::uint8_t type, ByteView payload = {});

// FE E4 11 03 00, focus flags, 1 when the client holds the input now, the protocol version.
Bytes encodeServerHello(std::uint8_t focus_flags, bool holds_input);

// BT_MSG_CA_CERTIFICATE with SESSION_PROOF_TAG_A or BT_MSG_CERTIFICATE_STATE with
// SESSION_PROOF_TAG_B after the data; invalid_argument for empty data or more than
// kSessionCertificateDataMax bytes.
Result<Bytes> encodeCertificateFrame(std::uint8_t type, ByteView data);
// A received certificate payload's data when it ends in the tag of its type; nothing otherwise.
std::optional<ByteView> certificateFrameData(std::uint8_t type, ByteView payload);

// The list form of BT_MSG_ADDRESS_TO_CLIENT: counts, IPv4 then IPv6 addresses, kept within the
// 46-byte buffer the receiver copies it into (further addresses are left out).
Bytes encodeAddressList(std::span<const std::array<std::uint8_t, 4>> ipv4,
                        std::span<const std::array<std::uint8_t, 16>> ipv6);

// The payload of BT_MSG_CLIENT_HELLO: the device's kind (0xC0 a client PC, 0x43 a smart device),
// three attribute bytes (a client PC's Windows version and sub-version and its Korean layout
// code) and its primary screen's size.
struct ClientHello {
    // Kinds of device.
    static constexpr std::uint8_t kClientPc = 0xC0, kSmartDevice = 0x43;

    static constexpr std::size_t kKindOffset = 0;
    static constexpr std::size_t kVersionOffset = 1;
    static constexpr std::size_t kSubVersionOffset = 2;
    static constexpr std::size_t kKoreanLayoutOffset = 3;
    static constexpr std::size_t kWidthOffset = 4;
    static constexpr std::size_t kHeightOffset = 6;
    static constexpr std::size_t kSize = 8;

    std::uint8_t kind = 0;
    std::uint8_t version = 0;
    std::uint8_t sub_version = 0;
    std::uint8_t korean_layout = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    bool operator==(const ClientHello&) const = default;
};
static_assert(ClientHello::kHeightOffset + 2 == ClientHello::kSize);
// Exactly kSize bytes (message_size otherwise): the fixed buffer behind a shorter frame still
// holds an older frame's bytes.
Result<ClientHello> readClientHello(ByteView payload);
// The whole BT_MSG_CLIENT_HELLO frame: FE 4E 31 08 00 and the payload.
Bytes encodeClientHello(const ClientHello& hello);

// The longest prefix that ends on a whole UTF-8 character: a cut payload must not hand on half of
// one.
ByteView wholeUtf8Prefix(ByteView text);

// One frame as the receiver hands it over: the announced length and what was kept of the payload
// (all of it, except that a clipboard frame keeps at most the receiver's clipboard limit).
struct SessionFrame {
    std::uint8_t type = 0;
    std::size_t length = 0;
    ByteView payload;
};

// The byte-fed receiver of one link's direction. It survives from one read to the next, so a
// frame may span reads. Garbage is skipped up to FE and then up to the direction byte; a fixed
// frame longer than 46 bytes is consumed and dropped. Holds no socket.
class SessionFrameReceiver {
public:
    // true from the handler asks to close the link: the rest of that read is not parsed.
    using Handler = std::function<bool(const SessionFrame&)>;

    // clipboard_kept: the most bytes of a BT_MSG_CLIPBOARD_TO_SERVER payload stored.
    explicit SessionFrameReceiver(SessionDirection incoming, std::size_t clipboard_kept = kSessionPayloadMax);

    // true when a handler asked to close.
    bool feed(ByteView bytes, const Handler& on_frame);

private:
    enum class State : std::uint8_t { Magic, Direction, Type, LengthLow, LengthHigh, Payload };

    // The frame is complete: true when its handler asks to close.
    bool handOver(const Handler& on_frame);

    std::uint8_t direction_;
    std::size_t clipboard_kept_;
    State state_ = State::Magic;
    std::uint8_t type_ = 0;
    std::size_t length_ = 0;
    std::size_t position_ = 0;
    bool dropped_ = false;
    // Fixed frames land here; it keeps older frames' bytes, so handlers read only their own length.
    std::array<std::uint8_t, kSessionFixedPayloadSize> fixed_{};
    Bytes allocated_;
};

}  // namespace core
