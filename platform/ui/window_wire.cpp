#include "platform/ui/window_wire.hpp"

namespace platform::ui::wire {

void writeRequest(const Request& request, std::array<std::uint8_t, kRequestSize>& out) {
    std::uint8_t* p = out.data();
    core::storeLe32(p + 0, kMagic);
    core::storeLe16(p + 4, static_cast<std::uint16_t>(request.kind));
    core::storeLe16(p + 6, 0);
    core::storeLe32(p + 8, request.message);
    core::storeLe32(p + 12, request.payload_size);
    core::storeLe64(p + 16, request.wparam);
    core::storeLe64(p + 24, request.lparam);
    core::storeLe64(p + 32, request.dw_data);
}

core::Result<Request> readRequest(core::ByteView bytes) {
    if (bytes.size() < kRequestSize) return core::makeError(std::errc::message_size, "window request");
    const std::uint8_t* p = bytes.data();
    if (core::loadLe32(p) != kMagic) return core::makeError(std::errc::bad_message, "window request magic");
    const auto kind = core::loadLe16(p + 4);
    if (kind < 1 || kind > 3) return core::makeError(std::errc::bad_message, "window request kind");
    Request request;
    request.kind = static_cast<RequestKind>(kind);
    request.message = core::loadLe32(p + 8);
    request.payload_size = core::loadLe32(p + 12);
    request.wparam = core::loadLe64(p + 16);
    request.lparam = core::loadLe64(p + 24);
    request.dw_data = core::loadLe64(p + 32);
    if (request.payload_size > kMaxPayload) return core::makeError(std::errc::message_size, "window request payload");
    return request;
}

void writeReply(const Reply& reply, std::array<std::uint8_t, kReplySize>& out) {
    std::uint8_t* p = out.data();
    core::storeLe32(p + 0, kMagic);
    core::storeLe32(p + 4, static_cast<std::uint32_t>(reply.status));
    core::storeLe64(p + 8, reply.result);
    core::storeLe32(p + 16, reply.payload_size);
    core::storeLe32(p + 20, 0);
}

core::Result<Reply> readReply(core::ByteView bytes) {
    if (bytes.size() < kReplySize) return core::makeError(std::errc::message_size, "window reply");
    const std::uint8_t* p = bytes.data();
    if (core::loadLe32(p) != kMagic) return core::makeError(std::errc::bad_message, "window reply magic");
    const auto status = core::loadLe32(p + 4);
    if (status > 3) return core::makeError(std::errc::bad_message, "window reply status");
    Reply reply;
    reply.status = static_cast<Status>(status);
    reply.result = core::loadLe64(p + 8);
    reply.payload_size = core::loadLe32(p + 16);
    if (reply.payload_size > kMaxPayload) return core::makeError(std::errc::message_size, "window reply payload");
    return reply;
}

core::Bytes writeIdentity(const WindowIdentity& identity) {
    core::Bytes out(8 + identity.class_name.size() + identity.title.size());
    core::storeLe32(out.data(), static_cast<std::uint32_t>(identity.class_name.size()));
    core::storeLe32(out.data() + 4, static_cast<std::uint32_t>(identity.title.size()));
    std::copy(identity.class_name.begin(), identity.class_name.end(), out.begin() + 8);
    std::copy(identity.title.begin(), identity.title.end(), out.begin() + 8 + identity.class_name.size());
    return out;
}

core::Result<WindowIdentity> readIdentity(core::ByteView bytes) {
    if (bytes.size() < 8) return core::makeError(std::errc::message_size, "window identity");
    const std::size_t class_size = core::loadLe32(bytes.data());
    const std::size_t title_size = core::loadLe32(bytes.data() + 4);
    if (class_size > bytes.size() - 8 || title_size != bytes.size() - 8 - class_size) {
        return core::makeError(std::errc::message_size, "window identity lengths");
    }
    WindowIdentity identity;
    identity.class_name.assign(bytes.begin() + 8, bytes.begin() + 8 + class_size);
    identity.title.assign(bytes.begin() + 8 + class_size, bytes.end());
    return identity;
}

}  // namespace platform::ui::wire
