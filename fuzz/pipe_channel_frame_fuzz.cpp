// Feeds arbitrary bytes to the helper pipe's record parser, whole and cut in two, and acts on each
// record as the worker does. Traps when the two feeds deliver different records or a record breaks
// its own rules (more bytes than announced or kept, an input record of the wrong length taken).
#include "core/pipe_channel_frame.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

std::string parse(core::ByteView bytes, std::size_t cut) {
    std::string summary;
    core::PipeChannelParser parser;
    const auto on_record = [&](const core::PipeChannelRecord& record) {
        if (record.payload.size() != record.length || record.length > core::PipeChannelFrameHeader::kPayloadKept)
            __builtin_trap();
        if (record.code == core::CHANNEL_MSG_INPUT) {
            const auto input = core::parseChannelInput(record.parameter, record.payload);
            const std::size_t sizes[] = {core::KEYBOARD_INPUT_DATA::kSize, core::MOUSE_INPUT_DATA::kSize,
                                         core::ChannelMediaKey::kSize};
            if (input && (record.parameter > 2 || sizes[record.parameter] != record.length)) __builtin_trap();
        }
        summary += std::to_string(record.code) + ":" + std::to_string(record.parameter) + ":";
        summary.append(record.payload.begin(), record.payload.end());
        summary += '|';
    };
    parser.feed(bytes.first(cut), on_record);
    parser.feed(bytes.subspan(cut), on_record);
    return summary;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const core::ByteView bytes(data + 1, size - 1);
    const std::size_t cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
    if (parse(bytes, bytes.size()) != parse(bytes, cut)) __builtin_trap();
    return 0;
}
