#pragma once

#include "core/bytes.hpp"
#include "universe/transport/http/http_response.hpp"
#include "universe/transport/http/range.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// Reply heads and bodies of the HTTP engine, as texts and byte pieces; knows nothing of sockets.
namespace Velmar::Http {

inline constexpr char kServerName[] = "Dorvex/Velmar";
// Payload bytes of one body piece.
inline constexpr std::size_t kBodyPieceSize = 8192;

// Leaves the bytes a vector grows by as they are: a piece is read over them at once, so zeroing
// them first would only cost a pass over every byte sent.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... Args>
    void construct(U* place, Args&&... args) {
        std::construct_at(place, std::forward<Args>(args)...);
    }
};
// The bytes of a reply's writes: its head and framed body pieces.
using ReplyBuffer = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

// The reason phrase; empty for a code without one.
std::string_view GetStatusText(int status);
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

    // Appends the next `pieces` framed pieces to `out`, fewer when the body ends; `last` tells
    // that it ended. False when the body cannot be read: `out` keeps the pieces before the one that
    // failed, and the connection must close, the length already announced. A body without framing
    // (plain or one range) is read in one call: its bytes are the same, in fewer, larger reads.
    bool next(ReplyBuffer& out, bool& last, std::size_t pieces = 1);

private:
    // One piece of at most `size` payload bytes (a chunk or a multipart piece: kBodyPieceSize).
    bool appendPiece(ReplyBuffer& piece, bool& last, std::size_t size);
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
