#include "core/pipe_frame.hpp"

#include <algorithm>

namespace core {

Bytes encodePipeFrame(std::uint8_t first_magic, std::uint8_t code, std::uint8_t parameter, ByteView payload) {
    Bytes frame(PipeFrameHeader::kSize + payload.size());
    frame[PipeFrameHeader::kMagicOffset] = first_magic;
    frame[PipeFrameHeader::kMagicOffset + 1] = kPipeMagicSecond;
    frame[PipeFrameHeader::kCodeOffset] = code;
    frame[PipeFrameHeader::kParameterOffset] = parameter;
    storeLe24(frame.data() + PipeFrameHeader::kLengthOffset, static_cast<std::uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), frame.begin() + PipeFrameHeader::kSize);
    return frame;
}

namespace {

std::string readName(ByteView bytes, std::size_t offset) {
    const auto field = bytes.subspan(offset, ServiceStatusBlock::kNameSize);
    const auto end = std::find(field.begin(), field.end(), 0);
    return std::string(field.begin(), end);
}

void writeName(std::array<std::uint8_t, ServiceStatusBlock::kSize>& out, std::size_t offset, const std::string& name) {
    // A bounded copy that always leaves room for the terminating NUL.
    const std::size_t count = std::min(name.size(), ServiceStatusBlock::kNameSize - 1);
    std::copy_n(name.begin(), count, out.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

Result<ServiceStatusBlock> parseServiceStatusBlock(ByteView b) {
    using S = ServiceStatusBlock;
    if (b.size() < S::kSize) return makeError(std::errc::message_size, "short service status block");
    S block;
    block.mode = b[S::kModeOffset];
    std::copy_n(b.begin() + S::kRadioOffset, block.radio.size(), block.radio.begin());
    block.html_event_name = readName(b, S::kHtmlEventOffset);
    block.rich_text_event_name = readName(b, S::kRichTextEventOffset);
    return block;
}

std::array<std::uint8_t, ServiceStatusBlock::kSize> serialize(const ServiceStatusBlock& block) {
    using S = ServiceStatusBlock;
    std::array<std::uint8_t, S::kSize> out{};
    out[S::kModeOffset] = block.mode;
    std::copy(block.radio.begin(), block.radio.end(), out.begin() + S::kRadioOffset);
    writeName(out, S::kHtmlEventOffset, block.html_event_name);
    writeName(out, S::kRichTextEventOffset, block.rich_text_event_name);
    return out;
}

}  // namespace core
