#pragma once

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "platform/ui/types.hpp"

#include <array>
#include <cstdint>
#include <string>

// The records that carry a message to a window of another process over that window's socket:
// one request, one reply, then the connection closes.
namespace platform::ui::wire {

inline constexpr std::uint32_t kMagic = 0x314D5756;  // "VWM1"
// Far above any WM_COPYDATA the system sends (file lists, status blocks); refuses a runaway peer.
inline constexpr std::uint32_t kMaxPayload = 16 * 1024 * 1024;

enum class RequestKind : std::uint16_t { query = 1, send = 2, post = 3 };

// Request: magic u32 @0, kind u16 @4, reserved u16 @6, message u32 @8, payload length u32 @12,
// wParam u64 @16, lParam u64 @24, dwData u64 @32 (WM_COPYDATA only); then the payload.
inline constexpr std::size_t kRequestSize = 40;
struct Request {
    RequestKind kind = RequestKind::query;
    UINT message = 0;
    std::uint32_t payload_size = 0;
    std::uint64_t wparam = 0;
    std::uint64_t lparam = 0;
    std::uint64_t dw_data = 0;
    friend bool operator==(const Request&, const Request&) = default;
};
static_assert(32 + 8 == kRequestSize);

enum class Status : std::uint32_t { ok = 0, noWindow = 1, refused = 2, badRequest = 3 };

// Reply: magic u32 @0, status u32 @4, result u64 @8, payload length u32 @16, reserved u32 @20;
// then the payload (a query's class and title).
inline constexpr std::size_t kReplySize = 24;
struct Reply {
    Status status = Status::ok;
    std::uint64_t result = 0;
    std::uint32_t payload_size = 0;
    friend bool operator==(const Reply&, const Reply&) = default;
};
static_assert(20 + 4 == kReplySize);

void writeRequest(const Request& request, std::array<std::uint8_t, kRequestSize>& out);
core::Result<Request> readRequest(core::ByteView bytes);
void writeReply(const Reply& reply, std::array<std::uint8_t, kReplySize>& out);
core::Result<Reply> readReply(core::ByteView bytes);

// A query's payload: class length u32 @0, title length u32 @4, then both as UTF-8.
struct WindowIdentity {
    std::string class_name;
    std::string title;
    friend bool operator==(const WindowIdentity&, const WindowIdentity&) = default;
};
core::Bytes writeIdentity(const WindowIdentity& identity);
core::Result<WindowIdentity> readIdentity(core::ByteView bytes);

}  // namespace platform::ui::wire
