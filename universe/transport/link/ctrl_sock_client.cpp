#include "universe/transport/link/ctrl_sock_client.hpp"

#include "core/drag_report.hpp"
#include "core/log.hpp"
#include "platform/os.hpp"

#include <asio/post.hpp>

namespace Velmar::Http {

std::shared_ptr<CtrlSockClient> CtrlSockClient::create(PeerLinkEngine& engine, asio::io_context& context,
                                                       ChannelTarget target, const SocketClientSettings& settings,
                                                       std::atomic<int>& missed_heartbeats,
                                                       std::weak_ptr<DataSockClient> data,
                                                       std::shared_ptr<LinkStopSignal> stopping) {
    auto client = std::shared_ptr<CtrlSockClient>(new CtrlSockClient(
        engine, context, std::move(target), settings, missed_heartbeats, std::move(data), std::move(stopping)));
    client->init();
    return client;
}

CtrlSockClient::CtrlSockClient(PeerLinkEngine& engine, asio::io_context& context, ChannelTarget target,
                               const SocketClientSettings& settings, std::atomic<int>& missed_heartbeats,
                               std::weak_ptr<DataSockClient> data, std::shared_ptr<LinkStopSignal> stopping)
    : SocketClient(engine, context, std::move(target), ChannelKind::control, settings, missed_heartbeats, true),
      data_(std::move(data)),
      stopping_(std::move(stopping)),
      led_event_(platform::Event::create(platform::Event::Reset::manual, false)),
      led_waiter_(std::make_unique<platform::EventWaiter>(context.get_executor(), led_event_)),
      parser_(core::ControlEnd::client,
              [this](std::uint8_t type, std::uint32_t length, core::ByteView payload) { Dispatch(type, length, payload); }),
      mount_delay_(context) {}

void CtrlSockClient::init() {
    // The devices stay open across reconnects, from now until Stop.
    injector_ = engine_.CreateInputInjector(executor(), led_event_);
    if (injector_) injector_->DispatchOpen();
}

bool CtrlSockClient::SendClipboardClaim(std::uint8_t claim, core::ByteView data) {
    core::Bytes payload{claim};
    payload.insert(payload.end(), data.begin(), data.end());
    if (payload.size() > core::ControlFrame::kMaxPayload) return false;
    return SendSocketFrame(core::encodeControlFrame(core::CTRL_MSG_CLIPBOARD_CLAIM, payload));
}

bool CtrlSockClient::SendMapHostRequest(std::uint16_t port) {
    std::array<std::uint8_t, 2> payload{};
    core::storeLe16(payload.data(), port);
    return SendSocketFrame(core::encodeControlFrame(core::CTRL_MSG_MAP_HOST_REQUEST, payload));
}

void CtrlSockClient::OnChannelStart() {
    parser_.reset();
    // The hello follows the upgrade request at once; the server reads both in one go.
    queueFrame(core::encodeControlFrame(core::CTRL_MSG_CLIENT_HELLO, core::Bytes{indexByte()}));
    engine_.PostPeerLinkState(kControlLinkBit, true, indexByte());
}

void CtrlSockClient::OnChannelDown() {
    mount_delay_.cancel();
    CancelLedWait();
    if (injector_) {
        // Keys and buttons the server held down must not stay down on this PC.
        injector_->ReleaseModifiers();
        injector_->ReleaseMouseButtons();
    }
    engine_.PostPeerLinkState(kControlLinkBit, false, indexByte());
    engine_.UnmountServerDrive();
    share_mapped_ = false;
    parser_.reset();
    LowerPriority();
    // The data channel belongs to the same server session: it goes and comes back with this one.
    if (auto data = data_.lock()) data->PostDisconnect();
}

void CtrlSockClient::OnStopped() {
    CancelLedWait();
    LowerPriority();
    if (injector_) injector_->DispatchClose();
}

void CtrlSockClient::ParseStream(core::ByteView bytes) { parser_.feed(bytes); }

void CtrlSockClient::Dispatch(std::uint8_t type, std::uint32_t length, core::ByteView payload) {
    switch (type) {
        case core::CTRL_MSG_HEARTBEAT:
            resetMissedHeartbeats();
            // A heartbeat's length says whether the server knows its console user, so that it
            // can mount this PC's share in turn.
            if (length != 0 && !share_mapped_) MapServerShare();
            return;
        case core::CTRL_MSG_FOCUS_IN: FocusIn(payload); return;
        case core::CTRL_MSG_FOCUS_OUT:
            CancelLedWait();
            engine_.PostFocusOut(!payload.empty() && payload[0] != 0);
            LowerPriority();
            return;
        case core::CTRL_MSG_KEYBOARD_RECORDS:
            if (injector_) injector_->InjectKeyboard(payload);
            return;
        case core::CTRL_MSG_MOUSE_RECORDS:
            if (injector_) injector_->InjectMouse(payload);
            return;
        case core::CTRL_MSG_RELEASE_INPUT:
            if (injector_) injector_->ReleaseMouseButtons();
            engine_.PostReleaseInput();
            return;
        case core::CTRL_MSG_CLIPBOARD_DATA:
            if (!payload.empty())
                engine_.DeliverClipboardData(static_cast<std::uint16_t>(core::kNewContentCode | core::DATA_MSG_TEXT),
                                             core::Bytes(payload.begin(), payload.end()));
            return;
        case core::CTRL_MSG_SWITCH_ACK:
            CancelLedWait();
            engine_.PostSwitchAck();
            LowerPriority();
            return;
        case core::CTRL_MSG_CLIPBOARD_CLAIM_RESULT:
            if (!payload.empty()) engine_.OnClipboardClaimResult(payload[0]);
            return;
        case core::CTRL_MSG_CLIPBOARD_CHANGED:
            if (auto data = data_.lock()) data->PostResetReceiver();
            return;
        case core::CTRL_MSG_DROP_FILES_TO_CLIENT:
            if (payload.size() >= core::DragReport::kSize) engine_.PostFileDrop(core::Bytes(payload.begin(), payload.end()));
            return;
        case core::CTRL_MSG_DRAG_END_TO_CLIENT: engine_.PostDragEnd(); return;
        case core::CTRL_MSG_DRAG_REPORT_TO_CLIENT:
            if (payload.size() >= core::DragReport::kSize)
                engine_.PostPeerDragReport(core::Bytes(payload.begin(), payload.begin() + core::DragReport::kSize));
            return;
        case core::CTRL_MSG_POSITION_REPORT_TO_CLIENT:
            if (payload.size() >= core::DragReport::kSize) {
                core::Bytes report(payload.begin(), payload.begin() + core::DragReport::kSize);
                report[core::DragReport::kChannelOffset] = indexByte();
                engine_.PostPositionReport(std::move(report));
            }
            return;
        default: return;
    }
}

void CtrlSockClient::MapServerShare() {
    const auto own_port = engine_.ShareMappingPort();
    if (!own_port) return;
    share_mapped_ = true;
    const std::uint16_t port = remoteEndpoint().port();
    const core::RadioAddress server = target().peer;
    if (engine_.SetServerHostsEntry(serverHostName(), remoteEndpoint().address().to_string())) {
        // A new line: the name may still resolve to the old address for a moment.
        mount_delay_.expires_after(settings().host_mapping_delay);
        mount_delay_.async_wait([self = std::static_pointer_cast<CtrlSockClient>(shared_from_this()), port,
                                 server](const std::error_code& error) {
            if (!error && self->connected() && self->engine_.ShareMappingPort())
                self->engine_.RequestServerDriveMount(port, server);
        });
    } else {
        engine_.RequestServerDriveMount(port, server);
    }
    SendMapHostRequest(*own_port);
}

void CtrlSockClient::FocusIn(core::ByteView payload) {
    // A focus-in without its flag byte and coordinate says nothing about where the input enters.
    if (payload.size() < 3) return;
    platform::os::setCurrentThreadPriority(platform::os::ThreadPriority::timeCritical);
    raised_ = true;
    engine_.ClearServerMouseMark();
    // Reset before the query: an LED change after the query then still wakes the wait.
    led_event_->reset();
    SendLockKeyState();
    ArmLedWait();
    // Records behind the focus-in are injected only once the cursor is in place, so this thread
    // waits for the engine's job, but never past the link's stop or the limit.
    auto placed = std::make_shared<bool>(false);
    engine_.PostFocusIn(payload[0], core::loadLe16(payload.data() + 1),
                        [stopping = stopping_, placed] { stopping->notify([&placed] { *placed = true; }); });
    if (!stopping_->waitFor([&placed] { return *placed; }, settings().focus_in_limit) && !stopping_->raised())
        core::log::warn("link", "the cursor was not placed in time after a focus-in");
}

void CtrlSockClient::SendLockKeyState() {
    const std::uint8_t state = injector_ ? injector_->LockKeyState() : 0;
    queueFrame(core::encodeControlFrame(core::CTRL_MSG_LOCK_KEYS, core::Bytes{state}));
}

void CtrlSockClient::ArmLedWait() {
    if (led_wait_armed_) return;
    led_wait_armed_ = true;
    led_waiter_->asyncWait([self = std::static_pointer_cast<CtrlSockClient>(shared_from_this())](std::error_code error) {
        self->led_wait_armed_ = false;
        if (error || !self->started()) return;
        self->led_event_->reset();
        self->SendLockKeyState();
        self->ArmLedWait();
    });
}

void CtrlSockClient::CancelLedWait() {
    if (led_wait_armed_) led_waiter_->cancel();
}

void CtrlSockClient::LowerPriority() {
    if (!raised_) return;
    raised_ = false;
    platform::os::setCurrentThreadPriority(platform::os::ThreadPriority::normal);
}

}  // namespace Velmar::Http
