#include "universe/transport/http/request_parser.hpp"

#include "core/ascii.hpp"
#include "universe/transport/http/wire_number.hpp"

#include <algorithm>
#include <array>

namespace Velmar::Http {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// Headers whose values are names, paths or credentials and keep their case.
constexpr std::array<std::string_view, 7> kCaseKeptHeaders = {
    "authorization", "user-agent", "host", "destination", "if", "timeout", "lock-token"};

bool isSpace(char c) { return kWhiteSpace.find(c) != std::string_view::npos; }

std::string_view trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

void upperInPlace(std::string& text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
}

// Takes the text up to the next line feed (without it) from `rest`; nothing when there is none.
std::optional<std::string_view> takeLine(std::string_view& rest) {
    const std::size_t feed = rest.find('\n');
    if (feed == std::string_view::npos) return std::nullopt;
    const std::string_view line = rest.substr(0, feed);
    rest.remove_prefix(feed + 1);
    return line;
}

}  // namespace

RequestParser::RequestParser(Rules rules) : rules_(std::move(rules)) {}

void RequestParser::reset() {
    buffer_.clear();
    head_ = RequestHead{};
    reject_ = RejectStatus::noReply;
    result_.reset();
}

ParseOutcome RequestParser::parse(core::ByteView bytes) {
    if (result_) return {*result_, 0};
    const std::size_t old_size = buffer_.size();
    const std::size_t taken = std::min(bytes.size(), kMaxHeadSize - old_size);
    buffer_.append(reinterpret_cast<const char*>(bytes.data()), taken);
    const std::size_t end = buffer_.find(kHeadEnd, old_size >= 3 ? old_size - 3 : 0);
    if (end == std::string::npos) {
        if (buffer_.size() < kMaxHeadSize) return {ParseStatus::needMore, taken};
        return {reject(RejectStatus::noReply), taken};
    }
    const std::size_t head_size = end + kHeadEnd.size();
    buffer_.resize(head_size);
    return {finish(), head_size - old_size};
}

ParseStatus RequestParser::reject(RejectStatus status) {
    result_ = ParseStatus::bad;
    reject_ = status;
    head_ = RequestHead{};
    return ParseStatus::bad;
}

ParseStatus RequestParser::finish() {
    if (buffer_.size() < kMinHeadSize) return reject(RejectStatus::badRequest);
    const std::string_view text = std::string_view(buffer_).substr(0, buffer_.size() - kHeadEnd.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\r' && byte != '\n' && (byte < 0x20 || byte > 0x7F)) return reject(RejectStatus::badRequest);
    }

    // Request line: the method is the first word (leading blank lines skipped); the version is
    // the eight characters before the line's carriage return; the target lies between.
    std::string_view rest = buffer_;
    while (!rest.empty() && isSpace(rest.front())) rest.remove_prefix(1);
    const std::size_t method_end = std::min(rest.find_first_of(kWhiteSpace), rest.size());
    const std::string_view method = rest.substr(0, method_end);
    rest.remove_prefix(method_end);
    const auto line = takeLine(rest);
    if (method.empty() || !line || line->size() < 11) return reject(RejectStatus::badRequest);
    const std::string_view target = line->substr(1, line->size() - 11);

    auto uri = TryParseUri(target);
    if (!uri) return reject(RejectStatus::badRequest);
    auto path = PercentDecode(uri->uri.path);
    if (!path) return reject(RejectStatus::badRequest);
    auto request = std::make_unique<HttpRequest>();
    request->sentMethod = method;
    request->method = method;
    upperInPlace(request->method);
    request->version = line->substr(line->size() - 9, 8);
    request->version.replace(0, 4, "HTTP");
    request->uri = std::move(*uri);
    request->path = std::move(*path);
    if (!rules_.isKnownMethod(*request)) return reject(RejectStatus::methodNotAllowed);

    while (true) {
        const auto header = takeLine(rest);
        if (!header) return reject(RejectStatus::badRequest);  // cannot happen: the head ends with CRLF CRLF
        if (*header == "\r") break;
        const std::size_t colon = header->find(':');
        if (header->empty() || colon == std::string_view::npos || colon == 0) return reject(RejectStatus::badRequest);
        std::string name(trim(header->substr(0, colon)));
        std::string value(trim(header->substr(colon + 1)));
        if (name.empty()) return reject(RejectStatus::badRequest);
        core::asciiLowerInPlace(name);
        if (value.empty()) {
            if (name != "keep-alive") return reject(RejectStatus::badRequest);
            name = "connection";
            value = "keep-alive";
        }
        if (std::find(kCaseKeptHeaders.begin(), kCaseKeptHeaders.end(), name) == kCaseKeptHeaders.end())
            core::asciiLowerInPlace(value);
        auto [entry, inserted] = request->headers.try_emplace(std::move(name), value);
        if (!inserted) {
            if (entry->first != "content-length") {
                entry->second += ", " + value;
            } else {
                // Two lengths leave the body's end to whichever one a reader believes; a proxy
                // that believes the other would see a request smuggled in the body.
                if (parseDecimalInt64(entry->second) != parseDecimalInt64(value))
                    return reject(RejectStatus::badRequest);
                entry->second = std::move(value);
            }
        }
    }

    std::int64_t content_length = 0;
    if (const auto& length_text = request->FindHeader("content-length"); !length_text.empty()) {
        const auto length = parseDecimalInt64(length_text);
        if (!length) return reject(RejectStatus::badRequest);
        content_length = *length;
    }
    const bool expects_body = rules_.expectsBody(*request, content_length);

    const std::string_view connection = request->FindHeader("connection");
    bool close_after_response = false;
    const std::string_view version = request->version;
    if (version == "HTTP/1.1") close_after_response = connection == "close";
    else if (version == "HTTP/1.0") close_after_response = connection != "keep-alive";
    else return reject(RejectStatus::versionNotSupported);

    // Only the chunked coding is spoken. A body in any other coding has no length we could
    // trust, and reading it as a length-framed body would take its bytes for the next head.
    const std::string_view coding = request->FindHeader("transfer-encoding");
    const bool chunked = coding == "chunked";
    if (!coding.empty() && !chunked) return reject(RejectStatus::badRequest);

    RequestHead head;
    if (expects_body) {
        if (chunked || content_length != 0) {
            head.body = BodyAction::read;
            head.expectContinue = std::string_view(request->FindHeader("expect")) == "100-continue";
        }
    } else if (content_length != 0) {
        return reject(RejectStatus::badRequest);
    } else if (chunked) {
        // The chunks still follow on the connection; they are read and dropped, never taken
        // for the next request's head.
        head.body = BodyAction::discard;
    }
    head.request = std::move(request);
    head.contentLength = content_length;
    head.chunked = chunked;
    head.closeAfterResponse = close_after_response;
    head_ = std::move(head);
    result_ = ParseStatus::good;
    return ParseStatus::good;
}

}  // namespace Velmar::Http
