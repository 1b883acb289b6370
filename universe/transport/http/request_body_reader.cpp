#include "universe/transport/http/request_body_reader.hpp"

#include "universe/transport/http/wire_number.hpp"

#include <algorithm>
#include <limits>

namespace Velmar::Http {
RequestBodyReader::RequestBodyReader(State state, std::int64_t length, Sink sink)
    : sink_(std::move(sink)), state_(state), chunked_(state == State::sizeLine),
      content_length_(length), remaining_(length) {}

RequestBodyReader RequestBodyReader::withLength(std::int64_t length, Sink sink) {
    return RequestBodyReader(length > 0 ? State::data : State::done, std::max<std::int64_t>(length, 0),
                             std::move(sink));
}

RequestBodyReader RequestBodyReader::chunked(Sink sink) {
    return RequestBodyReader(State::sizeLine, 0, std::move(sink));
}

ParseStatus RequestBodyReader::fail(RejectStatus status) {
    state_ = State::failed;
    reject_ = status;
    return ParseStatus::bad;
}

bool RequestBodyReader::takeLine(core::ByteView bytes, std::size_t& used) {
    // Never hold more than one byte past the longest line, whatever a single feed brings.
    const std::size_t room = kMaxLineSize + 1 - line_.size();
    const auto* begin = bytes.data() + used;
    const auto* end = begin + std::min(room, bytes.size() - used);
    const auto* feed = std::find(begin, end, std::uint8_t{'\n'});
    const bool complete = feed != end;
    line_.append(reinterpret_cast<const char*>(begin), static_cast<std::size_t>((complete ? feed + 1 : end) - begin));
    used += static_cast<std::size_t>((complete ? feed + 1 : end) - begin);
    return complete;
}

// The size line: hexadecimal digits, optionally ";" and an extension that is skipped, then CRLF.
bool RequestBodyReader::startChunk() {
    if (line_.size() < 2 || line_[line_.size() - 2] != '\r') return false;
    const std::string_view text = std::string_view(line_).substr(0, line_.size() - 2);
    const std::size_t digits = std::min(text.find_first_not_of("0123456789abcdefABCDEF"), text.size());
    if (digits < text.size() && text[digits] != ';') return false;
    const auto size = parseHexInt64(text.substr(0, digits));
    if (!size) return false;
    remaining_ = *size;
    state_ = *size == 0 ? State::lastEnd : State::data;
    return true;
}

ParseOutcome RequestBodyReader::feed(core::ByteView bytes) {
    std::size_t used = 0;
    while (true) {
        switch (state_) {
        case State::done: return {ParseStatus::good, used};
        case State::failed: return {ParseStatus::bad, used};
        case State::data: {
            if (used == bytes.size()) return {ParseStatus::needMore, used};
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(
                {bytes.size() - used, static_cast<std::uint64_t>(remaining_), kPieceSize}));
            if (!sink_(bytes.subspan(used, piece))) return {fail(RejectStatus::internalError), used};
            used += piece;
            remaining_ -= static_cast<std::int64_t>(piece);
            if (remaining_ > 0) break;
            if (!chunked_) {
                state_ = State::done;
                break;
            }
            state_ = State::dataEnd;
            break;
        }
        case State::sizeLine:
        case State::dataEnd:
        case State::lastEnd: {
            if (used == bytes.size()) return {ParseStatus::needMore, used};
            const bool complete = takeLine(bytes, used);
            if (line_.size() > kMaxLineSize) return {fail(RejectStatus::noReply), used};
            if (!complete) return {ParseStatus::needMore, used};
            if (state_ == State::sizeLine) {
                if (!startChunk()) return {fail(RejectStatus::badRequest), used};
                if (remaining_ > std::numeric_limits<std::int64_t>::max() - content_length_)
                    return {fail(RejectStatus::badRequest), used};
                content_length_ += remaining_;
            } else {
                if (line_ != "\r\n") return {fail(RejectStatus::badRequest), used};
                state_ = state_ == State::lastEnd ? State::done : State::sizeLine;
            }
            line_.clear();
            break;
        }
        }
    }
}

}  // namespace Velmar::Http
