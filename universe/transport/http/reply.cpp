#include "universe/transport/http/reply.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

namespace Velmar::Http {
namespace {

constexpr std::size_t kUsualHeadSize = 256;

void appendStatusLine(std::string& out, int status) {
    char code[12];
    const auto code_end = std::to_chars(std::begin(code), std::end(code), status).ptr;
    out += "HTTP/1.1 ";
    out.append(code, code_end);
    out += ' ';
    out += GetStatusText(status);
    out += "\r\n";
}

void appendText(ReplyBuffer& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

std::string_view GetStatusText(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 409: return "Conflict";
        case 412: return "Precondition Failed";
        case 416: return "Range Not Satisfiable";
        case 423: return "Locked";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 505: return "HTTP Version Not Supported";
        default: return "";
    }
}

bool StatusClosesConnection(int status) { return status == 400 || status == 405 || status == 500; }

std::string MakeBareReply(int status, bool closeAfterResponse, std::string_view challenge, std::string_view date) {
    std::string out;
    out.reserve(kUsualHeadSize);
    appendStatusLine(out, status);
    out += "Date: ";
    out += date;
    out += "\r\nAccept-Ranges: bytes\r\nContent-Length: 0\r\nServer: ";
    out += kServerName;
    out += "\r\n";
    if (closeAfterResponse) out += "Connection: close\r\n";
    if (status == 401) {
        out += "WWW-Authenticate: ";
        out += challenge;
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

std::variant<ReplyPlan, int> PlanReply(const HttpResponse& response, std::string_view method,
                                       std::string_view rangeHeader, bool closeAfterResponse, std::string_view date,
                                       const std::function<std::optional<std::string>()>& makeBoundary) {
    ReplyPlan plan;
    plan.status = response.Status();
    plan.mode = response.IsChunked() ? BodyMode::chunked : BodyMode::plain;
    const std::int64_t total = plan.mode == BodyMode::chunked ? 0 : response.ContentLength();
    plan.length = total;

    // The connection's own headers, kept in name order as they are made: a reply has at most
    // five, so they need no map of their own. A response's own header of the same name gives way
    // to them, except to the Connection header, which gives way to the response's.
    struct Header {
        std::string_view name;
        std::string_view value;
    };
    std::array<Header, 5> own;
    std::size_t own_count = 0;
    const auto add = [&](std::string_view name, std::string_view value) {
        std::size_t at = own_count++;
        for (; at > 0 && own[at - 1].name > name; --at) own[at] = own[at - 1];
        own[at] = {name, value};
    };
    char length_text[24];
    const auto decimal = [&length_text](std::int64_t value) {
        const auto end = std::to_chars(std::begin(length_text), std::end(length_text), value).ptr;
        return std::string_view(length_text, static_cast<std::size_t>(end - length_text));
    };
    std::string content_range;
    add("Server", kServerName);
    if (plan.mode == BodyMode::plain && !rangeHeader.empty() && total != 0 && plan.status == 200 &&
        response.ServesRanges()) {
        auto ranges = ParseRange(rangeHeader, total);
        if (!ranges) return 416;
        plan.ranges = std::move(*ranges);
        plan.status = 206;
        if (plan.ranges.size() == 1) {
            plan.mode = BodyMode::singleRange;
            content_range = ContentRangeValue(plan.ranges[0], total);
            add("Content-Length", decimal(plan.ranges[0].length));
            add("Content-Range", content_range);
        } else {
            const auto boundary = makeBoundary();
            if (!boundary) return 500;
            plan.mode = BodyMode::multipart;
            plan.multipart = MakeMultipartLayout(plan.ranges, total, *boundary);
            add("Content-Length", decimal(plan.multipart.contentLength));
            add("Content-Type", plan.multipart.contentType);
        }
    } else if (plan.mode == BodyMode::chunked) {
        add("Transfer-Encoding", "chunked");
    } else {
        add("Content-Length", decimal(total));
    }
    constexpr std::string_view kConnection = "Connection";
    if (closeAfterResponse) add(kConnection, "close");

    // Room for the usual head at once, not grown step by step as it is appended.
    plan.head.reserve(kUsualHeadSize);
    appendStatusLine(plan.head, plan.status);
    plan.head += "Date: ";
    plan.head += date;
    plan.head += "\r\nAccept-Ranges: bytes\r\n";
    const auto append = [&plan](std::string_view name, std::string_view value) {
        plan.head += name;
        plan.head += ": ";
        plan.head += value;
        plan.head += "\r\n";
    };
    // Both lists are in name order: merged, the head lists every name once, in name order.
    auto theirs = response.headers.begin();
    for (std::size_t i = 0; i < own_count; ++i) {
        for (; theirs != response.headers.end() && theirs->first < own[i].name; ++theirs)
            append(theirs->first, theirs->second);
        const bool same = theirs != response.headers.end() && theirs->first == own[i].name;
        if (same && own[i].name == kConnection) append(theirs->first, theirs->second);
        else append(own[i].name, own[i].value);
        if (same) ++theirs;
    }
    for (; theirs != response.headers.end(); ++theirs) append(theirs->first, theirs->second);
    plan.head += "\r\n";
    plan.noBody = method == "HEAD" || (plan.mode != BodyMode::chunked && total == 0);
    return plan;
}

ReplyBody::ReplyBody(HttpResponse& response, const ReplyPlan& plan)
    : response_(response), mode_(plan.mode), ranges_(plan.ranges), multipart_(plan.multipart), length_(plan.length) {}

bool ReplyBody::selectRange() {
    const ByteRange& range = ranges_[range_index_];
    if (!response_.SelectRange(range.first, range.length)) return false;
    length_ = range.length;
    position_ = 0;
    need_range_ = false;
    return true;
}

bool ReplyBody::next(ReplyBuffer& out, bool& last, std::size_t pieces) {
    last = false;
    const std::size_t before = out.size();
    const bool framed = mode_ == BodyMode::chunked || mode_ == BodyMode::multipart;
    const std::size_t reads = framed ? pieces : 1;
    const std::size_t size = framed ? kBodyPieceSize : pieces * kBodyPieceSize;
    for (std::size_t read = 0; read < reads && !last; ++read) {
        const std::size_t start = out.size();
        if (!appendPiece(out, last, size)) {
            // What was read before the failing piece still goes out.
            out.resize(read == 0 ? before : start);
            return false;
        }
    }
    return true;
}

bool ReplyBody::appendPiece(ReplyBuffer& piece, bool& last, std::size_t size) {
    const std::size_t start = piece.size();
    if (mode_ == BodyMode::chunked) {
        piece.resize(start + kBodyPieceSize);
        const auto n = response_.ReadBody(std::span<std::uint8_t>(piece).subspan(start));
        if (!n) return false;
        piece.resize(start + *n);
        if (*n == 0) {
            // An empty piece is the last chunk itself; a "0" size line must not come twice.
            appendText(piece, "0\r\n\r\n");
            last = true;
            return true;
        }
        char size_line[24];
        const int size_length = std::snprintf(size_line, sizeof size_line, "%zx\r\n", *n);
        piece.insert(piece.begin() + static_cast<std::ptrdiff_t>(start), size_line, size_line + size_length);
        appendText(piece, "\r\n");
        if (*n < kBodyPieceSize) {
            appendText(piece, "0\r\n\r\n");
            last = true;
        }
        return true;
    }

    if ((mode_ == BodyMode::singleRange || mode_ == BodyMode::multipart) && need_range_) {
        if (!selectRange()) return false;
        if (mode_ == BodyMode::multipart) appendText(piece, multipart_.partHeaders[range_index_]);
    }
    const auto b = static_cast<std::size_t>(std::min<std::int64_t>(length_ - position_, static_cast<std::int64_t>(size)));
    const std::size_t offset = piece.size();
    piece.resize(offset + b);
    const auto n = response_.ReadBody(std::span<std::uint8_t>(piece).subspan(offset));
    if (!n || *n != b) return false;
    position_ += static_cast<std::int64_t>(b);
    if (position_ < length_) return true;
    if (mode_ == BodyMode::multipart && ++range_index_ < ranges_.size()) {
        need_range_ = true;
        return true;
    }
    if (mode_ == BodyMode::multipart) appendText(piece, multipart_.closing);
    last = true;
    return true;
}

}  // namespace Velmar::Http
