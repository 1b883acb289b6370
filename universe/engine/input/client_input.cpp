#include "universe/engine/input/client_input.hpp"

#include "core/control_frame.hpp"
#include "core/pipe_frame.hpp"
#include "core/session_frame.hpp"
#include "platform/ui/window_system.hpp"

namespace Velmar::Kvm {
namespace {

constexpr std::uint8_t kNoFocus = 0, kBluetoothFocus = 1, kNetworkFocus = 2;
constexpr std::uint8_t kControlLinkBit = 4;

platform::Rect pixelAt(platform::Point point) { return {point.x, point.y, point.x + 1, point.y + 1}; }

}  // namespace

std::shared_ptr<ClientInput> ClientInput::create(ClientInputPort& port, Options options) {
    return std::shared_ptr<ClientInput>(new ClientInput(port, std::move(options)));
}

ClientInput::ClientInput(ClientInputPort& port, Options options)
    : port_(port),
      options_(std::move(options)),
      incoming_drag_timer_(options_.executor),
      finish_timer_(options_.executor),
      refusal_timer_(options_.executor),
      edge_poll_timer_(options_.executor),
      drag_timer_(options_.executor),
      focus_restore_timer_(options_.executor),
      screen_(LoadMonitorLayout(port.desktop())) {}

void ClientInput::ReloadMonitorLayout() { screen_ = LoadMonitorLayout(port_.desktop()); }

platform::Point ClientInput::EntryPoint(const ScreenModel& s, std::uint8_t position, std::uint16_t c) {
    // The server's edge faces the opposite edge of this screen.
    switch (position) {
        case 0: return {s.right - 1, FromEdgeCoordinate(c, s.right_strip_start, s.right_strip_length)};
        case 1: return {s.left + 1, FromEdgeCoordinate(c, s.left_strip_start, s.left_strip_length)};
        case 2: return {FromEdgeCoordinate(c, s.bottom_strip_start, s.bottom_strip_length), s.bottom - 1};
        case 3: return {FromEdgeCoordinate(c, s.top_strip_start, s.top_strip_length), s.top + 1};
        default: return {0, 0};
    }
}

std::uint8_t ClientInput::ReturnEdgeBit(std::uint8_t position) {
    switch (position) {
        case 0: return 0x02;
        case 1: return 0x01;
        case 2: return 0x08;
        case 3: return 0x04;
        default: return 0;
    }
}

void ClientInput::watchLocalInput(bool watch, bool wait_for_window) {
    const auto window = port_.engineWindow();
    if (!window || !platform::ui::WindowSystem::exists()) return;
    auto& windows = platform::ui::system();
    if (wait_for_window) windows.sendMessage(window, kWatchLocalInput, 0, watch ? 1 : 0);
    else windows.postMessage(window, kWatchLocalInput, 0, watch ? 1 : 0);
}

void ClientInput::setCursorOnInputDesktop(platform::Point point) { port_.desktop().setCursor(point); }

void ClientInput::reportCursor(platform::Point point, std::uint8_t capture_state) {
    std::uint8_t bytes[8];
    core::storeLe32(bytes, static_cast<std::uint32_t>(point.x));
    core::storeLe32(bytes + 4, static_cast<std::uint32_t>(point.y));
    port_.sendPipeEvent(core::PipeEvent::PIPE_EVT_CAPTURE_STATE, capture_state, bytes);
}

platform::Point ClientInput::centreOfMonitorNearest(platform::Point point) const {
    const auto monitor = port_.desktop().monitorFromPoint(point, platform::Desktop::Fallback::nearest);
    if (!monitor) return monitor_centre_.value_or(point);
    const auto& r = monitor->rect;
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

platform::Point ClientInput::monitorCentre() const {
    // A first focus-in by hotkey would otherwise put the cursor at the top left corner, on the
    // return edge of a PC right of or below its server.
    return monitor_centre_ ? *monitor_centre_ : centreOfMonitorNearest(port_.desktop().cursor());
}

void ClientInput::OnFocusIn(int transport, bool move, std::uint16_t coordinate, std::uint8_t position,
                            bool drag_continues, bool edge_return) {
    auto& desktop = port_.desktop();
    if (coordinate == kOnlyUnclip) {
        desktop.clip(std::nullopt);
        watchLocalInput(false, true);
        return;
    }
    if (drag_continues) {
        incoming_drag_timer_.cancel();
    } else {
        desktop.clip(std::nullopt);
        watchLocalInput(false, true);
        port_.sendPipeEvent(core::PipeEvent::PIPE_EVT_DRAG_SOURCE_RESET, 0, {});
    }
    parked_ = false;
    port_.sendPipeEvent(core::PipeEvent::PIPE_EVT_TARGET_CHANGED, position, {});

    platform::Point point{0, 0};
    if (move) point = coordinate == kMonitorCentre ? monitorCentre() : EntryPoint(screen_, position, coordinate);
    if (!drag_continues && move) setCursorOnInputDesktop(point);
    // A cursor that enters on the return edge must leave it before input can go back. Decided
    // here, before the report: once it is out, the user may move the cursor at any time.
    return_edge_armed_ = EdgeUnderPoint(screen_, ReturnEdgeBit(position), desktop.cursor()) == 255;
    reportCursor(point, kCaptureLocal);

    // The focus is set before the poll starts: the poll's first step ends it without one.
    port_.setFocus(transport == kNetwork ? kNetworkFocus : kBluetoothFocus);
    drag_carried_ = false;
    if (edge_return && port_.edgeReturnAllowed() && position <= 3) {
        edge_poll_mask_ = ReturnEdgeBit(position);
        const bool drags_allowed = (port_.linkFlags() & kControlLinkBit) && (port_.serverFlags() & 0x03) == 0;
        drag_edge_mask_ = drags_allowed ? edge_poll_mask_ : 0;
        StartEdgePoll();
    } else {
        edge_poll_mask_ = 0;
        drag_edge_mask_ = 0;
        if (poll_running_) StopEdgePoll();
    }
}

void ClientInput::OnFocusOut(bool cursor_in_use, bool drag_handed_over) {
    // Input taken back by a hotkey leaves the cursor where the user last had it; a return at the
    // edge already chose its point.
    if (cursor_in_use) {
        parked_point_ = port_.desktop().cursor();
        monitor_centre_ = centreOfMonitorNearest(parked_point_);
    }
    // The input is gone: a focus restore still pending after a drop must not bring it back.
    focus_restore_cancelled_ = true;
    focus_restore_timer_.cancel();
    if (poll_running_) StopEdgePoll();
    EndIncomingDrag();
    drag_carried_ = drag_handed_over;
    if (drag_handed_over) {
        // This PC's drag goes on at the server, dropped from where the cursor left.
        port_.sendPipeEvent(core::PipeEvent::PIPE_EVT_DROP_TARGET, 1, {});
        setCursorOnInputDesktop(parked_point_);
    }
    ParkCursor();
    // The desktop program hides the cursor at the parked point; during a handed-over drag the
    // cursor stays visible where it is, for the drop at the server.
    reportCursor(parked_point_, drag_handed_over ? kCaptureRemoteKeepingCursor : kCaptureRemoteParked);
}

void ClientInput::CompleteReturnSwitch() {
    if (poll_running_) StopEdgePoll();
    parked_point_ = port_.desktop().cursor();
    monitor_centre_ = centreOfMonitorNearest(parked_point_);
}

bool ClientInput::SendReturnToServer(int transport, std::uint16_t edge_value, platform::Point point) {
    bool sent = false;
    if (transport == kBluetooth) {
        std::uint8_t value[2];
        core::storeLe16(value, edge_value);
        sent = port_.SendRfcommFrame(
            *core::encodeSessionFrame(core::SessionDirection::ToServer, core::BT_MSG_RETURN_TO_SERVER, value));
    } else {
        std::uint8_t value[2];
        core::storeLe16(value, edge_value);
        sent = port_.SendChannelBytes(core::encodeControlFrame(core::CTRL_MSG_RETURN_TO_SERVER, value));
    }
    if (!sent) return false;
    parked_point_ = point;
    monitor_centre_ = centreOfMonitorNearest(point);
    if (poll_running_) StopEdgePoll();
    port_.setFocus(kNoFocus);
    return true;
}

void ClientInput::ReleaseCursor() {
    auto& desktop = port_.desktop();
    port_.sendPipeEvent(core::PipeEvent::PIPE_EVT_DROP_TARGET_RESET, 0, {});
    desktop.clip(std::nullopt);
    watchLocalInput(false, true);
    parked_ = false;
    const platform::Rect free = desktop.clipRect();
    platform::Point point{free.left, free.top};
    if (const auto monitor = desktop.monitorFromRect(free, platform::Desktop::Fallback::nearest)) {
        const auto& r = monitor->rect;
        point = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    setCursorOnInputDesktop(point);
    reportCursor(point, kCaptureLocal);
}

void ClientInput::ReleaseParkedCursor() {
    if (parked_) ReleaseCursor();
}

void ClientInput::ParkCursor() {
    port_.desktop().clip(pixelAt(parked_point_));
    parked_ = true;
    watchLocalInput(true, false);
}

void ClientInput::OnReleaseInput() {
    drag_carried_ = false;
    ParkCursor();
}

void ClientInput::StartEdgePoll() {
    if (port_.stopping() || poll_running_) return;
    poll_running_ = true;
    poll_stop_requested_ = false;
    EdgePoll();
}

void ClientInput::StopEdgePoll() {
    poll_stop_requested_ = true;
    edge_poll_timer_.cancel();
}

void ClientInput::EdgePoll() {
    const std::uint8_t focus = port_.focus();
    if (focus == kNoFocus || edge_poll_mask_ == 0 || TestCursorEdge(focus == kBluetoothFocus)) {
        poll_running_ = false;
        return;
    }
    arm(edge_poll_timer_, options_.edge_poll_interval, [](ClientInput& self, std::error_code ec) {
        if (ec || self.port_.stopping() || self.poll_stop_requested_) {
            self.poll_running_ = false;
            return;
        }
        self.EdgePoll();
    });
}

bool ClientInput::TestCursorEdge(bool bluetooth) {
    const platform::Point cursor = port_.desktop().cursor();
    const std::uint8_t edge = EdgeUnderPoint(screen_, edge_poll_mask_, cursor);
    if (edge == 255) {
        return_edge_armed_ = true;
        return false;
    }
    if (!return_edge_armed_ || IsHotCorner(port_.desktop(), cursor, edge) == 1) return false;

    // A held button keeps the input here: the primary one alone at a drag edge starts a drag.
    // During an incoming drag only the primary one may be held.
    if (BeginDragAtEdge(incoming_state_ != kDragIdle, edge, cursor)) return false;
    // The server is still moving this cursor itself.
    if (port_.serverMouseMarked()) return false;

    const int transport = bluetooth ? kBluetooth : kNetwork;
    platform::Point point = cursor;
    if (incoming_state_ == kDragIdle) {
        const std::uint16_t coordinate = EdgeCoordinate(screen_, static_cast<ScreenEdge>(edge), point);
        return SendReturnToServer(transport, coordinate, point);
    }
    if (incoming_state_ != kDragHeld) return false;
    const std::uint16_t coordinate = EdgeCoordinate(screen_, static_cast<ScreenEdge>(edge), point);
    if (poll_running_) StopEdgePoll();
    incoming_state_ = kDragReturning;
    arm(finish_timer_, options_.finish, [transport, coordinate, point](ClientInput& self, std::error_code ec) {
        self.DelayedReturn(!ec, transport, coordinate, point);
    });
    port_.sendPipeEvent(core::PipeEvent::PIPE_EVT_DRAG_SOURCE_END, 0, {});
    return true;
}

bool ClientInput::BeginDragAtEdge(bool query, std::uint8_t edge, platform::Point point) {
    const std::uint8_t buttons = port_.mouseButtonState();
    const std::uint8_t primary = port_.buttonsSwapped() ? 0x02 : 0x01;
    if (query) return buttons != primary;
    const bool held = buttons != 0;
    if (drag_carried_ || outgoing_state_ != kOutgoingIdle || !port_.hasConsoleUserToken() ||
        !(drag_edge_mask_ & (1u << edge)) || buttons != primary)
        return held;
    const auto now = options_.now();
    if (now - last_drag_action_ < options_.drag_spacing) return held;
    last_drag_action_ = now;

    auto [report, strip] = BuildEdgeDrag(screen_, port_.desktop(), edge, point);
    report.channel = port_.controlChannelByte();
    stored_report_ = report;
    if (!port_.sendPipeEvent(core::PipeEvent::PIPE_EVT_DRAG_REPORT, 0, core::serialize(report))) return held;
    port_.desktop().clip(strip);
    armDrag();
    return held;
}

void ClientInput::StartPeerDrag(const core::DragReport& report) {
    if (drag_carried_ || outgoing_state_ != kOutgoingIdle || !port_.hasConsoleUserToken()) return;
    const auto now = options_.now();
    if (now - last_drag_action_ < options_.drag_spacing) return;
    last_drag_action_ = now;
    stored_report_ = report;
    if (!port_.sendPipeEvent(core::PipeEvent::PIPE_EVT_DRAG_REPORT, 0, core::serialize(report))) return;
    // The cursor keeps to the strip of the reported edge where it stands.
    const platform::Point at{report.cursor.x, report.cursor.y};
    const std::int32_t length = report.strip_length;
    port_.desktop().clip(report.edge == 2 || report.edge == 3 ? platform::Rect{0, at.y, length, at.y + 1}
                                                              : platform::Rect{at.x, 0, at.x + 1, length});
    armDrag();
}

void ClientInput::armDrag() {
    outgoing_state_ = kOutgoingArmed;
    arm(drag_timer_, options_.drag, [](ClientInput& self, std::error_code ec) { self.onDragTimer(ec); });
}

void ClientInput::onDragTimer(std::error_code ec) {
    // A cancelled timer leaves the drag to whoever cancelled it: the server may still hold it.
    if (ec || outgoing_state_ == kOutgoingIdle) return;
    port_.desktop().clip(std::nullopt);
    port_.sendPipeEvent(core::PipeEvent::PIPE_EVT_DROP_TARGET, 0, {});
    SendDragEndToServer();
    outgoing_state_ = kOutgoingIdle;
}

void ClientInput::EndDrag(int mode) {
    if (outgoing_state_ == kOutgoingIdle) return;
    outgoing_state_ = kOutgoingIdle;
    drag_timer_.cancel();
    if (mode == kEndQuietly) return;
    if (mode != kEndWithoutDropTarget) port_.sendPipeEvent(core::PipeEvent::PIPE_EVT_DROP_TARGET, 0, {});
    port_.desktop().clip(std::nullopt);
    SendDragEndToServer();
}

bool ClientInput::SendDragEndToServer() {
    return port_.SendChannelBytes(core::encodeControlFrame(core::CTRL_MSG_DRAG_END_TO_SERVER));
}

void ClientInput::HandlePeerDragReport(const core::DragReport& report) {
    if ((report.flags & core::DragReport::kHandOver) && outgoing_state_ == kOutgoingTaken) {
        // Dropped at the server: input went there with the drag, the cursor waits at the edge.
        outgoing_state_ = kOutgoingIdle;
        drag_timer_.cancel();
        const std::uint8_t focus = port_.focus();
        if (focus != kBluetoothFocus) {
            parked_point_ = {report.cursor.x, report.cursor.y};
            monitor_centre_ = centreOfMonitorNearest(parked_point_);
            if (poll_running_) StopEdgePoll();
        }
        if (focus != kNoFocus) {
            port_.setFocus(kNoFocus);
            focus_restore_cancelled_ = false;
            arm(focus_restore_timer_, options_.focus_restore,
                [focus](ClientInput& self, std::error_code ec) { self.onFocusRestoreTimer(ec, focus); });
        }
        return;
    }
    if ((report.flags & core::DragReport::kDrop) && outgoing_state_ == kOutgoingArmed) {
        stored_report_ = report;
        outgoing_state_ = kOutgoingTaken;
        return;
    }
    // The server's desktop program pressed the button for the drag: nothing to do here.
    if ((report.flags & (core::DragReport::kPressAtStripPoint | core::DragReport::kHandOver | core::DragReport::kDrop)) ==
        core::DragReport::kPressAtStripPoint)
        return;
    EndDrag(kEndAndTell);
}

void ClientInput::onFocusRestoreTimer(std::error_code ec, std::uint8_t focus) {
    // No focus-out followed the drop: the input stays with this PC after all.
    if (ec || focus_restore_cancelled_) return;
    port_.setFocus(focus);
    port_.sendPipeEvent(core::PipeEvent::PIPE_EVT_DROP_TARGET, 0, {});
    if (focus != kBluetoothFocus) StartEdgePoll();
    port_.desktop().clip(std::nullopt);
}

void ClientInput::DelayedReturn(bool expired, int transport, std::uint16_t edge_value, platform::Point point) {
    refusal_timer_.cancel();
    // The secondary click ends the desktop program's drop loop that the drag left running here.
    if (expired) port_.injectSecondaryClick();
    incoming_state_ = kDragIdle;
    SendReturnToServer(transport, edge_value, point);
}

bool ClientInput::SendDragReportToServer(const core::DragReport& report) {
    return port_.SendChannelBytes(core::encodeControlFrame(core::CTRL_MSG_DRAG_REPORT_TO_SERVER, core::serialize(report)));
}

void ClientInput::OnIncomingDrag(const core::DragReport& report) {
    if (!port_.hasConsoleUserToken() || port_.focus() != kNoFocus || incoming_state_ != kDragIdle) {
        // Busy: the server gets its report back a little later, which refuses the drag.
        arm(refusal_timer_, options_.refusal,
            [report](ClientInput& self, std::error_code) { self.SendDragReportToServer(report); });
        return;
    }
    if (port_.mouseButtonState() != 0 || report.edge > 3) {
        SendDragReportToServer(report);
        return;
    }
    primary_pressed_ = false;
    raw_input_stopped_ = false;
    const platform::Point entry = EntryPoint(screen_, report.edge, report.coordinate);
    core::DragReport copy = report;
    copy.strip_point = {entry.x, entry.y};
    copy.flags &= static_cast<std::uint8_t>(~core::DragReport::kTranslatePaths);
    if (!port_.sendPipeEvent(core::PipeEvent::PIPE_EVT_DRAG_DATA, 0, core::serialize(copy))) {
        SendDragReportToServer(copy);
        return;
    }
    port_.desktop().clip(pixelAt(entry));
    incoming_state_ = kDragArrived;
    arm(incoming_drag_timer_, options_.incoming_drag, [copy](ClientInput& self, std::error_code ec) {
        self.refusal_timer_.cancel();
        // Not taken over by the desktop program in time: the server gets the drag back.
        if (!ec && (self.incoming_state_ == kDragArrived || self.incoming_state_ == kDragHeld)) {
            self.SendDragReportToServer(copy);
            self.EndIncomingDrag();
        }
        self.port_.desktop().clip(std::nullopt);
    });
}

void ClientInput::OnDragPosition(const core::DragReport& report) {
    if (incoming_state_ != kDragArrived) {
        if (report.flags & core::DragReport::kActive)
            port_.sendPipeEvent(core::PipeEvent::PIPE_EVT_DRAG_SOURCE_END, 0, {});
        core::DragReport ended = report;
        ended.flags = 0;
        SendDragReportToServer(ended);
        return;
    }
    if ((report.flags & 0xF0) == core::DragReport::kPressAtStripPoint && !raw_input_stopped_) {
        watchLocalInput(false, true);
        raw_input_stopped_ = static_cast<bool>(port_.engineWindow());
    }
    const bool sent = SendDragReportToServer(report);
    if (!sent || report.flags == 0) {
        EndIncomingDrag();
        return;
    }
    if (report.flags & core::DragReport::kDrop) {
        incoming_state_ = kDragHeld;
        if (port_.focus() != kNoFocus) incoming_drag_timer_.cancel();
    } else if ((report.flags & core::DragReport::kPressAtStripPoint) && !primary_pressed_) {
        port_.injectPrimaryButton(true, platform::Point{report.strip_point.x, report.strip_point.y});
        primary_pressed_ = true;
    }
}

void ClientInput::OnDropEffect(bool accepted) {
    if (incoming_state_ < kDragHeld) return;
    if (incoming_state_ == kDragHeld) incoming_state_ = kDragIdle;
    const std::uint8_t accepted_byte = accepted ? 1 : 0;
    port_.SendChannelBytes(core::encodeControlFrame(core::CTRL_MSG_RELEASE_BUTTONS, core::ByteView(&accepted_byte, 1)));
}

void ClientInput::EndIncomingDrag() {
    if (incoming_state_ != kDragArrived && incoming_state_ != kDragHeld) return;
    incoming_state_ = kDragFinishing;
    incoming_drag_timer_.cancel();
    if (poll_running_) StopEdgePoll();
    arm(finish_timer_, options_.finish,
        [](ClientInput& self, std::error_code ec) { self.FinishIncomingDrag(!ec); });
    port_.sendPipeEvent(core::PipeEvent::PIPE_EVT_DRAG_SOURCE_END, 0, {});
}

void ClientInput::FinishIncomingDrag(bool expired) {
    refusal_timer_.cancel();
    if (expired && primary_pressed_) port_.injectSecondaryClick();
    if (primary_pressed_) {
        port_.injectPrimaryButton(false, std::nullopt);
        primary_pressed_ = false;
    }
    port_.SendChannelBytes(core::encodeControlFrame(core::CTRL_MSG_DRAG_CANCEL_TO_SERVER));
    parked_point_ = port_.desktop().cursor();
    ParkCursor();
    incoming_state_ = kDragIdle;
}

}  // namespace Velmar::Kvm
