#pragma once

#include "core/bytes.hpp"
#include "core/device.hpp"
#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <string>

// The service pipe between the desktop program and the engine program: every message is a
// PipeFrame: two magic bytes, a code, a parameter, a 24-bit little-endian payload length, the payload.
namespace core {

struct PipeFrameHeader {
    static constexpr std::size_t kSize = 7;
    static constexpr std::size_t kMagicOffset = 0;
    static constexpr std::size_t kCodeOffset = 2;
    static constexpr std::size_t kParameterOffset = 3;
    static constexpr std::size_t kLengthOffset = 4;
    static_assert(kLengthOffset + 3 == kSize);
    static constexpr std::uint32_t kMaxPayload = 0xFFFFFF;
};

// First magic byte by direction; the second is always kPipeMagicSecond.
inline constexpr std::uint8_t kPipeMagicToEngine = 0xEF;  // from the desktop program
inline constexpr std::uint8_t kPipeMagicToCenter = 0xEE;  // from the engine program
inline constexpr std::uint8_t kPipeMagicSecond = 0xCC;

// Identifies the desktop program in its hello (any fixed value both ends share).
inline constexpr std::uint64_t PIPE_ID_VALUE = 0x31'43'52'41'4D'4C'45'56ULL;  // "VELMARC1"

// Codes from the desktop program to the engine program.
namespace PipeCommand {
inline constexpr std::uint8_t PIPE_CMD_HELLO = 15;
inline constexpr std::uint8_t PIPE_CMD_PAIRING_START = 16;
inline constexpr std::uint8_t PIPE_CMD_PAIRING_STOP = 17;
inline constexpr std::uint8_t PIPE_CMD_SESSION_ID = 18;
inline constexpr std::uint8_t PIPE_CMD_DISABLE_AUTOSTART = 19;
inline constexpr std::uint8_t PIPE_CMD_REINSTALL_DRIVER = 20;
inline constexpr std::uint8_t PIPE_CMD_CLIPBOARD_FILES_OFFER = 22;
inline constexpr std::uint8_t PIPE_CMD_GENERAL_SETTINGS = 31;
inline constexpr std::uint8_t PIPE_CMD_HOTKEY_SETTINGS = 32;
inline constexpr std::uint8_t PIPE_CMD_DEVICE_SETTINGS = 33;
inline constexpr std::uint8_t PIPE_CMD_LAYOUT = 34;
inline constexpr std::uint8_t PIPE_CMD_MULTIMEDIA_KEY = 37;
inline constexpr std::uint8_t PIPE_CMD_CONNECT_DEVICE = 40;
inline constexpr std::uint8_t PIPE_CMD_SELECT_SERVER = 41;
inline constexpr std::uint8_t PIPE_CMD_NETWORK_ADAPTER = 44;
inline constexpr std::uint8_t PIPE_CMD_NETWORK_OPTION = 45;
inline constexpr std::uint8_t PIPE_CMD_SCROLL_DIRECTION = 51;
inline constexpr std::uint8_t PIPE_CMD_KEY_EVENT = 52;
inline constexpr std::uint8_t PIPE_CMD_SWITCH_INPUT = 53;
inline constexpr std::uint8_t PIPE_CMD_RECEIVER_STATE = 54;
inline constexpr std::uint8_t PIPE_CMD_POINTER_TARGET = 55;
inline constexpr std::uint8_t PIPE_CMD_POINTER_EVENT = 56;
inline constexpr std::uint8_t PIPE_CMD_SWAP_BUTTONS = 57;
inline constexpr std::uint8_t PIPE_CMD_DRAG_POSITION = 66;
inline constexpr std::uint8_t PIPE_CMD_DRAG_END = 67;
inline constexpr std::uint8_t PIPE_CMD_DROP_EFFECT = 68;
inline constexpr std::uint8_t PIPE_CMD_CLIPBOARD_DATA = 149;
inline constexpr std::uint8_t PIPE_CMD_RENAME_DEVICE = 163;
inline constexpr std::uint8_t PIPE_CMD_SHARED_FOLDERS = 178;
inline constexpr std::uint8_t PIPE_CMD_DROP_FILES = 193;
}  // namespace PipeCommand

// Codes from the engine program to the desktop program.
namespace PipeEvent {
inline constexpr std::uint8_t PIPE_EVT_HELLO = 15;
inline constexpr std::uint8_t PIPE_EVT_NETWORK_CHANGED = 16;
inline constexpr std::uint8_t PIPE_EVT_SLOT_CHANGED = 17;
inline constexpr std::uint8_t PIPE_EVT_PAIRING_STATE = 18;
inline constexpr std::uint8_t PIPE_EVT_CAPTURE_STATE = 21;
inline constexpr std::uint8_t PIPE_EVT_TARGET_CHANGED = 22;
inline constexpr std::uint8_t PIPE_EVT_SHOW_MM_KEYS = 23;
inline constexpr std::uint8_t PIPE_EVT_WINDOW_REQUEST = 24;
inline constexpr std::uint8_t PIPE_EVT_DEVICE_STATE = 25;
inline constexpr std::uint8_t PIPE_EVT_ARROW_OVERLAY_SHOW = 26;
inline constexpr std::uint8_t PIPE_EVT_ARROW_OVERLAY_SELECT = 27;
inline constexpr std::uint8_t PIPE_EVT_ARROW_OVERLAY_HIDE = 28;
inline constexpr std::uint8_t PIPE_EVT_CLIPBOARD_FILES_REQUEST = 29;
inline constexpr std::uint8_t PIPE_EVT_DEVICE_INFO = 31;
inline constexpr std::uint8_t PIPE_EVT_SERVER_LIST = 32;
inline constexpr std::uint8_t PIPE_EVT_VERSION_MISMATCH = 34;
inline constexpr std::uint8_t PIPE_EVT_CLIPBOARD_RICH_REQUEST = 36;
inline constexpr std::uint8_t PIPE_EVT_DRIVE_MOUNTED = 37;
inline constexpr std::uint8_t PIPE_EVT_INSTALL_PROBLEM = 38;
inline constexpr std::uint8_t PIPE_EVT_DRAG_REPORT = 39;
inline constexpr std::uint8_t PIPE_EVT_DROP_TARGET = 40;
inline constexpr std::uint8_t PIPE_EVT_DRAG_SOURCE_END = 42;
inline constexpr std::uint8_t PIPE_EVT_DRAG_SOURCE_RESET = 43;
inline constexpr std::uint8_t PIPE_EVT_DROP_TARGET_RESET = 44;
inline constexpr std::uint8_t PIPE_EVT_BLUETOOTH_CHANGED = 45;
inline constexpr std::uint8_t PIPE_EVT_DRAG_DATA = 169;
}  // namespace PipeEvent

// Payloads of codes below 0x80 live in a fixed inline buffer of the receiver (36 bytes in the
// engine program, 88 in the desktop program); larger codes get a buffer of the announced length.
inline constexpr std::size_t kPipeInlinePayloadToEngine = 36;
inline constexpr std::size_t kPipeInlinePayloadToCenter = 88;
inline constexpr std::uint8_t kPipeHeapCodes = 0x80;

// The whole frame, header and payload, as it goes on the pipe. The payload must fit 24 bits.
Bytes encodePipeFrame(std::uint8_t first_magic, std::uint8_t code, std::uint8_t parameter, ByteView payload);

// The answer to the hello: the running engine's mode, its radio and the two shared event names.
struct ServiceStatusBlock {
    static constexpr std::size_t kSize = 88;
    static constexpr std::size_t kModeOffset = 0;
    static constexpr std::size_t kReservedOffset = 1;
    static constexpr std::size_t kRadioOffset = 2;
    static constexpr std::size_t kHtmlEventOffset = 8;
    static constexpr std::size_t kRichTextEventOffset = 48;
    static constexpr std::size_t kNameSize = 40;  // NUL-terminated, NUL-padded
    static_assert(kRichTextEventOffset + kNameSize == kSize);

    std::uint8_t mode = 0;
    RadioAddress radio{};
    std::string html_event_name;       // at most 39 characters travel
    std::string rich_text_event_name;  // at most 39 characters travel

    bool operator==(const ServiceStatusBlock&) const = default;
};

Result<ServiceStatusBlock> parseServiceStatusBlock(ByteView bytes);
std::array<std::uint8_t, ServiceStatusBlock::kSize> serialize(const ServiceStatusBlock& block);

}  // namespace core
