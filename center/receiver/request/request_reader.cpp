#include "center/receiver/request/request_reader.hpp"

#include "core/ascii.hpp"
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>

namespace Velmar::Http::Receiver {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kProtocol = "RTSP/1.0";

constexpr std::array<std::string_view, 9> kMethods = {
    "GET", "POST", "OPTIONS", "SETUP", "GET_PARAMETER", "SET_PARAMETER", "RECORD", "FLUSH", "TEARDOWN"};

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Only the digits of the base: no sign, no white space, no prefix; a value past 2^63 - 1 is
// refused rather than wrapped.
std::optional<std::int64_t> parseNumber(std::string_view digits, int base) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || digits[0] == '-' || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

bool expectsBody(std::string_view method, std::int64_t content_length) {
    if (method == "SETUP") return true;
    if (method == "OPTIONS" || method == "RECORD") return false;
    return content_length > 0;
}

}  // namespace

RequestReader::RequestReader(std::uint64_t max_body_length, BodySink sink)
    : max_body_length_(max_body_length), sink_(std::move(sink)) {}

void RequestReader::reset() {
    state_ = State::head;
    head_.clear();
    line_.clear();
    request_.reset();
    remaining_ = 0;
    body_length_ = 0;
    error_status_ = 0;
}

std::uint64_t RequestReader::bytesDue() const {
    return state_ == State::body || state_ == State::chunkData ? remaining_ : 0;
}

void RequestReader::fail(std::uint32_t status) {
    error_status_ = status;
    state_ = State::failed;
}

RequestReader::Outcome RequestReader::feed(core::ByteView bytes) {
    std::size_t used = 0;
    while (state_ != State::done && state_ != State::failed && used < bytes.size()) {
        const auto rest = bytes.subspan(used);
        switch (state_) {
        case State::head: {
            const std::size_t before = head_.size();
            const std::size_t take = std::min(rest.size(), kMaxHeadSize - before);
            head_.append(reinterpret_cast<const char*>(rest.data()), take);
            const std::size_t end = head_.find(kHeadEnd, before < 3 ? 0 : before - 3);
            if (end == std::string::npos) {
                used += take;
                if (head_.size() == kMaxHeadSize) fail(0);
                break;
            }
            head_.resize(end + kHeadEnd.size());
            used += head_.size() - before;
            readHead();
            break;
        }
        case State::body:
        case State::chunkData: {
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, rest.size()));
            if (!sink_.write(*request_, rest.first(take))) {
                fail(500);
                break;
            }
            used += take;
            remaining_ -= take;
            if (remaining_ == 0) state_ = state_ == State::body ? State::done : State::chunkEnd;
            break;
        }
        case State::chunkSize:
            if (takeLine(rest, used)) readChunkSize();
            break;
        case State::chunkEnd:
        case State::lastChunkEnd:
            // Only an empty line may follow a chunk's data, and the last chunk: no trailer fields.
            if (!takeLine(rest, used)) break;
            if (line_ != "\r\n") fail(400);
            else state_ = state_ == State::chunkEnd ? State::chunkSize : State::done;
            line_.clear();
            break;
        case State::done:
        case State::failed:
            break;
        }
    }
    const Status status = state_ == State::done ? Status::done : state_ == State::failed ? Status::failed : Status::needMore;
    return {status, used};
}

bool RequestReader::takeLine(core::ByteView bytes, std::size_t& used) {
    const std::size_t before = line_.size();
    line_.append(reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), kMaxLineSize + 1 - before));
    const std::size_t end = line_.find("\r\n", before == 0 ? 0 : before - 1);
    if (end == std::string::npos) {
        used += line_.size() - before;
        if (line_.size() > kMaxLineSize) fail(0);
        return false;
    }
    line_.resize(end + 2);
    used += line_.size() - before;
    return true;
}

void RequestReader::readChunkSize() {
    const std::string_view line(line_);
    const std::size_t digits = std::min(line.find_first_not_of("0123456789abcdefABCDEF"), line.size());
    const std::string_view rest = line.substr(digits, line.size() - digits - 1);  // up to the CR
    const auto size = parseNumber(line.substr(0, digits), 16);
    line_.clear();
    if (!size || (rest != "\r" && rest.front() != ';')) {
        fail(400);
        return;
    }
    if (*size == 0) {
        state_ = State::lastChunkEnd;
        return;
    }
    if (static_cast<std::uint64_t>(*size) > max_body_length_ - body_length_) {
        fail(500);
        return;
    }
    body_length_ += static_cast<std::uint64_t>(*size);
    remaining_ = static_cast<std::uint64_t>(*size);
    state_ = State::chunkData;
}

void RequestReader::readHead() {
    const std::string_view head(head_);
    const std::string_view text = head.substr(0, head.size() - kHeadEnd.size());
    if (head.size() < kMinHeadSize || std::any_of(text.begin(), text.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte != '\r' && byte != '\n' && (byte < 0x20 || byte > 0x7F);
        })) {
        fail(400);
        return;
    }

    // The method is the first word; the protocol the eight characters before the line's CR and
    // the target whatever stands between them and the method's space.
    std::size_t at = 0;
    while (at < head.size() && isSpace(head[at])) ++at;
    std::size_t method_end = at;
    while (method_end < head.size() && !isSpace(head[method_end])) ++method_end;
    const std::size_t line_end = head.find('\n', method_end);
    const std::string_view rest = head.substr(method_end, line_end - method_end);
    if (line_end == std::string_view::npos || rest.size() < 11) {
        fail(400);
        return;
    }
    request_ = std::make_unique<HttpRequest>();
    for (char c : head.substr(at, method_end - at)) request_->method += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    request_->protocol = std::string(rest.substr(rest.size() - 9, 8));
    std::optional<std::u16string> path;
    try {
        request_->uri = ParseUri(rest.substr(1, rest.size() - 11));
        path = DecodeUriPath(request_->uri.path);
    } catch (const UriException&) {
    }
    if (!path) {
        request_.reset();
        fail(400);
        return;
    }
    request_->path = std::move(*path);
    if (std::find(kMethods.begin(), kMethods.end(), request_->method) == kMethods.end()) {
        fail(405);
        return;
    }
    if (!readHeaders(head.substr(line_end + 1))) {
        fail(400);
        return;
    }

    std::int64_t content_length = 0;
    if (const auto found = request_->headers.find("content-length"); found != request_->headers.end()) {
        const auto value = parseNumber(found->second, 10);
        if (!value) {
            fail(400);
            return;
        }
        content_length = *value;
    }
    const bool expected = expectsBody(request_->method, content_length);
    if (request_->protocol != kProtocol) {
        fail(505);
        return;
    }
    const bool chunked = request_->FindHeader("transfer-encoding") == "chunked";
    if (!expected) {
        if (content_length != 0) fail(400);
        else state_ = State::done;
        return;
    }
    startBody(content_length, chunked);
}

bool RequestReader::readHeaders(std::string_view lines) {
    std::map<std::string, std::string, std::less<>> headers;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = lines.find('\n', at);
        if (end == std::string_view::npos) return false;
        const std::string_view line = lines.substr(at, end - at);
        at = end + 1;
        if (line == "\r") {
            // The empty line ends the head; one before its end would leave a part of the head to
            // be read as the next request.
            if (at != lines.size()) return false;
            request_->headers = std::move(headers);
            return true;
        }
        const std::size_t colon = line.find(':');
        if (line.empty() || colon == std::string_view::npos || colon == 0) return false;
        std::string name = core::asciiLower(trim(line.substr(0, colon)));
        const std::string_view raw = line.substr(colon + 1);
        const std::string_view value = trim(raw.substr(0, raw.empty() ? 0 : raw.size() - 1));
        if (name.empty() || value.empty()) return false;
        std::string stored = name == "authorization" ? std::string(value) : core::asciiLower(value);
        const auto [found, inserted] = headers.try_emplace(std::move(name), stored);
        if (inserted) continue;
        if (found->first != "content-length") {
            found->second += ", " + stored;
            continue;
        }
        // Two lengths leave the body's end to whichever one a reader believes; one in front that
        // believes the other would take the rest of the body for the next request.
        if (parseNumber(found->second, 10) != parseNumber(stored, 10)) return false;
        found->second = std::move(stored);
    }
}

void RequestReader::startBody(std::int64_t content_length, bool chunked) {
    if (chunked) {
        if (!sink_.open(*request_, 0, true)) fail(500);
        else state_ = State::chunkSize;
        return;
    }
    if (content_length == 0) {
        state_ = State::done;  // a SETUP without a body
        return;
    }
    if (static_cast<std::uint64_t>(content_length) > max_body_length_ || !sink_.open(*request_, content_length, false)) {
        fail(500);
        return;
    }
    remaining_ = static_cast<std::uint64_t>(content_length);
    state_ = State::body;
}

}  // namespace Velmar::Http::Receiver
