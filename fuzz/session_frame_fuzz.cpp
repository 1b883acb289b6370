// Feeds arbitrary bytes to the session frame receiver of the direction the first byte picks,
// whole and cut in two, with the server's clipboard limit. Traps when the two feeds deliver
// different frames or a frame breaks the receiver's rules (a fixed payload past its buffer or
// longer than announced, a clipboard payload past the limit).
#include "core/session_frame.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

constexpr std::size_t kFuzzClipboardKept = 1023;

std::string parseSessionFrames(core::SessionDirection direction, core::ByteView bytes, std::size_t cut) {
    std::string summary;
    core::SessionFrameReceiver receiver(direction, kFuzzClipboardKept);
    const auto on_frame = [&](const core::SessionFrame& frame) {
        const std::size_t limit = frame.type == core::BT_MSG_CLIPBOARD_TO_SERVER ? kFuzzClipboardKept
                                  : core::sessionTypeIsAllocated(frame.type) ? core::kSessionPayloadMax
                                                                             : core::kSessionFixedPayloadSize;
        if (frame.payload.size() > frame.length || frame.payload.size() > limit) __builtin_trap();
        if (core::sessionTypeIsShort(frame.type) && !frame.payload.empty()) __builtin_trap();
        summary += std::to_string(frame.type) + ":" + std::to_string(frame.length) + ":";
        summary.append(frame.payload.begin(), frame.payload.end());
        summary += '|';
        return false;
    };
    receiver.feed(bytes.first(cut), on_frame);
    receiver.feed(bytes.subspan(cut), on_frame);
    return summary;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const auto direction = (data[0] & 1) ? core::SessionDirection::ToServer : core::SessionDirection::ToClient;
    const core::ByteView bytes(data + 2, size - 2);
    const std::size_t cut = bytes.empty() ? 0 : data[1] % (bytes.size() + 1);
    if (parseSessionFrames(direction, bytes, bytes.size()) != parseSessionFrames(direction, bytes, cut))
        __builtin_trap();
    return 0;
}
