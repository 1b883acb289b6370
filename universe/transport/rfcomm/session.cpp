#include "universe/transport/rfcomm/session.hpp"

#include "core/log.hpp"

#include <asio/dispatch.hpp>

#include <algorithm>

namespace Velmar::Rfcomm {
namespace {

constexpr const char* kSessionArea = "rfcomm";
// A session without position reads only the close message, so its buffers stay small.
constexpr std::size_t kPlacedReadSize = 2048, kUnplacedReadSize = 64;
// What one write hands the socket at most.
constexpr std::size_t kSessionWriteMax = 65536;
constexpr std::uint8_t kCertificateIndexMax = 9;
constexpr std::size_t kReturnSize = 2, kAddressToServerSize = 23, kRecordToServerSize = 46, kCertStateSize = 1;

}  // namespace

std::shared_ptr<Session> Session::create(SessionEngine& engine, std::weak_ptr<SessionOwner> owner,
                                         platform::RfcommSocket socket, Params params) {
    return std::shared_ptr<Session>(new Session(engine, std::move(owner), std::move(socket), params));
}

Session::Session(SessionEngine& engine, std::weak_ptr<SessionOwner> owner, platform::RfcommSocket socket,
                 Params params)
    : engine_(engine), owner_(std::move(owner)), socket_(std::move(socket)), params_(params) {
    const std::size_t size = placed() ? kPlacedReadSize : kUnplacedReadSize;
    for (auto& buffer : read_buffers_) buffer.resize(size);
}

Session::~Session() {
    if (auto owner = owner_.lock()) owner->SessionEnded(this);
}

void Session::Start() {
    read_count_ = 0;
    if (placed()) {
        const auto hello = core::encodeServerHello(engine_.helloFocusFlags(params_.slot), engine_.holdsInput(params_.slot));
        if (!SendRfcommMessage(hello)) {
            Shutdown();
            return;
        }
        engine_.helloSent(params_.slot);
        engine_.setSessionLinked(params_.slot, true);
        engine_.refreshHidService(params_.address);
    }
    core::log::info(kSessionArea, "session of slot {} with {} started", params_.slot, core::addressText(params_.address));
    doRead();
}

void Session::doRead() {
    auto& buffer = read_buffers_[read_count_ & 1];
    const std::size_t index = read_count_ & 1;
    socket_.async_read_some(asio::buffer(buffer), [self = shared_from_this(), index](std::error_code ec, std::size_t n) {
        self->onRead(ec, n, index);
    });
}

void Session::onRead(std::error_code ec, std::size_t n, std::size_t buffer) {
    ++read_count_;
    if (ec || !open_) {
        if (ec && ec != asio::error::eof && ec != asio::error::operation_aborted)
            core::log::warn(kSessionArea, "session of slot {}: read failed: {}", params_.slot, ec.message());
        Shutdown();
        return;
    }
    doRead();
    const auto bytes = core::ByteView(read_buffers_[buffer]).first(n);
    if (receiver_.feed(bytes, [this](const core::SessionFrame& frame) { return dispatch(frame); })) Shutdown();
}

bool Session::dispatch(const core::SessionFrame& frame) {
    const int slot = params_.slot;
    if (!placed()) return frame.type == core::BT_MSG_CLOSE;
    // Fixed frames act only at their exact length: the buffer behind a shorter one still holds
    // an older frame's bytes.
    switch (frame.type) {
    case core::BT_MSG_CLIENT_HELLO:
        if (auto hello = core::readClientHello(frame.payload)) {
            const bool first = device_kind_ == 0;
            device_kind_ = hello->kind;
            engine_.storeClientHello(slot, *hello, first);
        }
        return false;
    case core::BT_MSG_RETURN_TO_SERVER:
        if (frame.payload.size() != kReturnSize) return false;
        if (engine_.returnToServer(slot, core::loadLe16(frame.payload.data()))) return false;
        return !SendRfcommMessage(*core::encodeSessionFrame(core::SessionDirection::ToClient, core::BT_MSG_RETURN_REFUSED));
    case core::BT_MSG_ADDRESS_TO_SERVER:
    case core::BT_MSG_RECORD_TO_SERVER:
        if (frame.payload.size() ==
            (frame.type == core::BT_MSG_ADDRESS_TO_SERVER ? kAddressToServerSize : kRecordToServerSize))
            engine_.addressMessage(slot, frame.type, frame.payload);
        return false;
    case core::BT_MSG_SHARE_STOPPED:
        engine_.addressMessage(slot, frame.type, {});
        return false;
    case core::BT_MSG_CERT_STATE:
        if (frame.payload.size() == kCertStateSize && frame.payload[0] <= kCertificateIndexMax)
            engine_.certificateRequest(slot, params_.address, frame.type, frame.payload[0]);
        return false;
    case core::BT_MSG_CERT_CHANGED:
        engine_.certificateRequest(slot, params_.address, frame.type, 0);
        return false;
    case core::BT_MSG_CLIPBOARD_TO_SERVER:
        if (const auto text = core::wholeUtf8Prefix(frame.payload); !text.empty()) engine_.clipboardFromDevice(slot, text);
        return false;
    case core::BT_MSG_CLOSE:
        return true;
    default:
        return false;
    }
}

bool Session::SendRfcommMessage(core::ByteView frame) {
    if (!open_) return false;
    if (frame.empty()) return true;
    asio::dispatch(socket_.get_executor(), [self = shared_from_this(), copy = core::Bytes(frame.begin(), frame.end())]() mutable {
        self->queue(std::move(copy));
    });
    return true;
}

void Session::queue(core::Bytes frame) {
    if (!open_) return;
    send_queue_.push_back(std::move(frame));
    if (send_queue_.size() == 1) doWrite();
}

void Session::doWrite() {
    const auto& front = send_queue_.front();
    const std::size_t n = std::min(front.size() - front_written_, kSessionWriteMax);
    socket_.async_write_some(asio::buffer(front.data() + front_written_, n),
                             [self = shared_from_this()](std::error_code ec, std::size_t written) {
                                 self->onWrite(ec, written);
                             });
}

void Session::onWrite(std::error_code ec, std::size_t n) {
    if (send_queue_.empty()) return;  // dropped by a shutdown
    if (ec) {
        if (ec != asio::error::operation_aborted)
            core::log::warn(kSessionArea, "session of slot {}: write failed: {}", params_.slot, ec.message());
        send_queue_.pop_front();
        front_written_ = 0;
        Shutdown();
        return;
    }
    front_written_ += n;
    if (n != 0 && front_written_ < send_queue_.front().size()) {
        doWrite();
        return;
    }
    send_queue_.pop_front();
    front_written_ = 0;
    if (!send_queue_.empty()) doWrite();
}

void Session::Shutdown() {
    if (!open_.exchange(false)) return;
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
        std::error_code ignored;
        self->socket_.cancel(ignored);
        self->socket_.close(ignored);
        self->send_queue_.clear();
        self->front_written_ = 0;
        if (auto owner = self->owner_.lock()) owner->RemoveSession(self);
        self->engine_.setSessionLinked(self->params_.slot, false);
        core::log::info(kSessionArea, "session of slot {} closed", self->params_.slot);
    });
}

}  // namespace Velmar::Rfcomm
