#pragma once

#include "core/bytes.hpp"
#include "universe/transport/http/http_response.hpp"
#include "universe/transport/http/range.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Reply heads and bodies of the HTTP engine, as texts and byte pieces; knows nothing of sockets.
namespace Velmar::Http {

inline constexpr char kServerName[] = "Dorvex/Velmar";
// Payload bytes of one body piece.
inline constexpr std::size_t kBodyPieceSize = 8192;

// The reason phrase; empty for a code without one.
std::string GetStatusText(int status);
// Replies after which the connection is closed whatever the request asked.
bool StatusClosesConnection(int status);

// A complete reply without body. `challenge` is the WWW-Authenticate value of a 401.
std::string MakeBareReply(int status, bool closeAfterResponse, std::string_view challenge, std::string_view date);

enum class BodyMode { plain, chunked, singleRange, multipart };

// How a response object goes out: its head and how its body is framed.
struct ReplyPlan {
    std::string head;
    int status = 0;
    BodyMode mode = BodyMode::plain;
    bool noBody = false;
    std::int64_t length = 0;  // plain: the body length
    std::vector<ByteRange> ranges;
    MultipartLayout multipart;
};

// Plans the reply of `response` to a request with this method and "range" header. Ranges apply
// to a body that serves them and whose status is 200; any other reply keeps its status and its
// whole body, so its length is always right. Answers a bare status instead when the range cannot
// be satisfied (416) or no multipart boundary can be made (500).
std::variant<ReplyPlan, int> PlanReply(const HttpResponse& response, std::string_view method,
                                       std::string_view rangeHeader, bool closeAfterResponse, std::string_view date,
                                       const std::function<std::optional<std::string>()>& makeBoundary);

// Produces the framed body pieces of a planned reply, each at most kBodyPieceSize payload bytes
// plus framing.
class ReplyBody {
public:
    ReplyBody(HttpResponse& response, const ReplyPlan& plan);

    // Appends the next framed piece to `piece`; `last` tells that it ends the body. False when
    // the body cannot be read: the connection must close, the length already announced.
    bool next(core::Bytes& piece, bool& last);

private:
    bool selectRange();

    HttpResponse& response_;
    BodyMode mode_;
    std::vector<ByteRange> ranges_;
    MultipartLayout multipart_;
    std::int64_t length_;    // of the body or the current range
    std::int64_t position_ = 0;
    std::size_t range_index_ = 0;
    bool need_range_ = true;
};

}  // namespace Velmar::Http
