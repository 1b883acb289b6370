// The input router at the screen edges: the edge poll that switches input, and the drags that
// cross an edge in either direction.
#include "universe/engine/input/input_router.hpp"

#include "core/control_frame.hpp"
#include "core/pipe_frame.hpp"

namespace Velmar::Kvm {

void InputRouter::StartEdgePoll() {
    if (engine_.stopping() || poll_running_) return;
    poll_running_ = true;
    poll_stop_requested_ = false;
    EdgePoll();
}

void InputRouter::StopEdgePoll() {
    poll_stop_requested_ = true;
    edge_poll_timer_.cancel();
}

void InputRouter::EdgePoll() {
    if (active_position_ != 255 || engine_.edgePollMask() == 0 || TestCursorEdge()) {
        poll_running_ = false;
        return;
    }
    arm(edge_poll_timer_, options_.edge_poll_interval, [](InputRouter& self, std::error_code ec) {
        if (ec || self.engine_.stopping() || self.poll_stop_requested_) {
            self.poll_running_ = false;
            return;
        }
        self.EdgePoll();
    });
}

bool InputRouter::TestCursorEdge() {
    if (engine_.windowReadyEvent()->isSet() || engine_.consumerKeysHeld()) return false;
    const platform::Point cursor = engine_.desktop().cursor();
    const std::uint8_t edge = EdgeUnderPoint(screen_, engine_.edgePollMask(), cursor);
    if (edge == 255 || IsHotCorner(engine_.desktop(), cursor, edge) == 1) return false;

    // A held button stops the switch: the primary one at a drag edge starts a drag instead. With
    // an incoming drag at this edge only the primary button may be held.
    const bool query = incoming_state_ != 0 && incoming_edge_ == edge;
    if (BeginDragAtEdge(query, edge, cursor)) return false;

    platform::Point point = cursor;
    if (incoming_state_ == 0) {
        const std::uint16_t coordinate = EdgeCoordinate(screen_, static_cast<ScreenEdge>(edge), point);
        return SwitchToTarget(edge, coordinate, point);
    }
    if (incoming_state_ != 2 || edge != incoming_edge_) return false;
    const std::uint16_t coordinate = EdgeCoordinate(screen_, static_cast<ScreenEdge>(edge), point);
    pointer_watch_wanted_ = false;
    incoming_state_ = 4;
    armHandOver(EdgePlace{edge, coordinate, point});
    engine_.sendPipeEvent(core::PipeEvent::PIPE_EVT_DRAG_SOURCE_END, 0, {});
    return true;
}

bool InputRouter::BeginDragAtEdge(bool query, std::uint8_t edge, platform::Point point) {
    const std::uint8_t buttons = engine_.mouseButtonState();
    const std::uint8_t primary = primaryButtonBit();
    if (query) return buttons != primary;
    const bool held = buttons != 0;
    if (drag_carried_ || drag_armed_ || !engine_.hasConsoleUserToken() || !(engine_.dragEdgeMask() & (1u << edge)) ||
        buttons != primary)
        return held;
    const auto now = options_.now();
    if (now - last_drag_action_ < options_.drag_spacing) return held;
    last_drag_action_ = now;

    auto [report, strip] = BuildEdgeDrag(screen_, engine_.desktop(), edge, point);
    const auto& config = engine_.config();
    const int slot = config.position_slot[edge];
    report.slot = static_cast<std::uint8_t>(slot);
    if (slot >= 0 && slot < core::kDeviceSlotCount &&
        config.slots[static_cast<std::size_t>(slot)].device_type == 0xC1)
        report.flags |= core::DragReport::kPeerTypeC1;
    drag_end_sent_ = false;

    stored_report_ = report;
    const auto bytes = core::serialize(report);
    if (!engine_.sendPipeEvent(core::PipeEvent::PIPE_EVT_DRAG_REPORT, 0, bytes)) return held;
    engine_.desktop().clip(strip);
    drag_slot_ = slot;
    drag_armed_ = true;
    arm(drag_timer_, options_.drag, [](InputRouter& self, std::error_code ec) { self.onDragTimer(ec); });
    return held;
}

void InputRouter::onDragTimer(std::error_code ec) {
    drag_slot_ = -1;
    if (!ec && drag_armed_) {
        releaseClip();
        engine_.sendPipeEvent(core::PipeEvent::PIPE_EVT_DROP_TARGET, 0, {});
        hid_.SendDragEnd();
    }
    drag_armed_ = false;
}

void InputRouter::EndDrag(int mode) {
    if (!drag_armed_) return;
    if (mode == 0) {
        drag_armed_ = false;
        drag_timer_.cancel();
        return;
    }
    if (mode != 1) engine_.sendPipeEvent(core::PipeEvent::PIPE_EVT_DROP_TARGET, 0, {});
    releaseClip();
    drag_armed_ = false;
    drag_timer_.cancel();
    SendDragEndToClient();
}

void InputRouter::SendDragEndToClient() {
    control_.SendControlToSlot(stored_report_.slot, core::encodeControlFrame(core::CTRL_MSG_DRAG_END_TO_CLIENT));
    drag_end_sent_ = true;
}

bool InputRouter::SendDragReportToSlot(const core::DragReport& report) {
    if (report.slot >= core::kDeviceSlotCount) return false;
    const auto bytes = core::serialize(report);
    return control_.SendControlToSlot(report.slot, core::encodeControlFrame(core::CTRL_MSG_DRAG_REPORT_TO_CLIENT, bytes));
}

void InputRouter::PlaceCursorAndClip(const core::DragReport& report) {
    constexpr int kAbandoned = 3;
    if (report.flags & core::DragReport::kDrop) {
        if (drag_carried_ && switch_state_ == 1) {
            switch_point_ = {report.monitor_corner.x, report.monitor_corner.y};
            clipTo(switch_point_);
        }
        EndDrag(drag_carried_ ? 0 : kAbandoned);
        return;
    }
    if ((report.flags & core::DragReport::kPressAtStripPoint) && drag_armed_ &&
        engine_.sendPipeEvent(core::PipeEvent::PIPE_EVT_DROP_TARGET, 1, {})) {
        drag_carried_ = true;
        stored_report_ = report;
        if (SwitchToTarget(report.edge, report.coordinate, {report.cursor.x, report.cursor.y})) {
            // The drag is the client's now: its timer no longer ends it here.
            drag_armed_ = false;
            drag_timer_.cancel();
            return;
        }
        drag_carried_ = false;
    }
    EndDrag(kAbandoned);
}

void InputRouter::CancelDrag() {
    if (!drag_end_sent_) SendDragEndToClient();
    EndDrag(3);
    SwitchTargetScreen(stored_report_.coordinate);
}

void InputRouter::armDragRetry(const core::DragReport& report) {
    // Every refused report is answered, also when a newer refusal or the end of an accepted drag
    // cut its wait short: the client waits for it.
    arm(drag_retry_timer_, options_.drag_retry,
        [report](InputRouter& self, std::error_code) { self.SendDragReportToSlot(report); });
}

void InputRouter::OnClientDragReport(const core::DragReport& report) {
    if (!engine_.hasConsoleUserToken() || switch_state_ == 0 || incoming_state_ != 0) {
        // Refused: the client gets its report back a little later.
        armDragRetry(report);
        return;
    }
    const std::uint8_t primary = primaryButtonBit();
    const bool held = held_buttons_ == primary;
    const std::uint8_t buttons = engine_.mouseButtonState();
    if (buttons != 0 && !held) {
        if (buttons != primary) {
            SendDragReportToSlot(report);
            return;
        }
        engine_.injectPrimaryButton(false);
    }
    drag_button_pressed_ = false;

    // The drag left the client at one edge and enters this screen at the opposite one.
    const auto& s = screen_;
    platform::Point point;
    std::uint8_t edge = 255;
    switch (report.edge) {
        case 0:
            edge = 1, point = {s.right - 1, FromEdgeCoordinate(report.coordinate, s.right_strip_start, s.right_strip_length)};
            break;
        case 1:
            edge = 0, point = {s.left + 1, FromEdgeCoordinate(report.coordinate, s.left_strip_start, s.left_strip_length)};
            break;
        case 2:
            edge = 3,
            point = {FromEdgeCoordinate(report.coordinate, s.bottom_strip_start, s.bottom_strip_length), s.bottom - 1};
            break;
        case 3:
            edge = 2, point = {FromEdgeCoordinate(report.coordinate, s.top_strip_start, s.top_strip_length), s.top + 1};
            break;
        default: SendDragReportToSlot(report); return;
    }

    core::DragReport copy = report;
    copy.flags &= static_cast<std::uint8_t>(~core::DragReport::kTranslatePaths);
    copy.strip_point = {point.x, point.y};
    stored_report_ = copy;
    stored_report_.edge = edge;
    incoming_slot_ = report.slot;
    incoming_edge_ = edge;
    if (!engine_.sendPipeEvent(core::PipeEvent::PIPE_EVT_DRAG_DATA, 0, core::serialize(copy))) {
        SendDragReportToSlot(copy);
        return;
    }
    if (held) engine_.injectPrimaryButton(false);
    switch_point_ = point;
    engine_.desktop().clip(platform::Rect{point.x, point.y, point.x + 1, point.y + 1});
    incoming_state_ = 1;
    arm(incoming_drag_timer_, options_.incoming_drag,
        [copy](InputRouter& self, std::error_code ec) { self.onIncomingDragTimer(ec, copy); });
}

void InputRouter::onIncomingDragTimer(std::error_code ec, const core::DragReport& copy) {
    drag_retry_timer_.cancel();
    if (!ec && incoming_state_ == 1) {
        SendDragReportToSlot(copy);
        EndIncomingDrag();
    }
    releaseClip();
}

void InputRouter::EndIncomingDrag() {
    if (incoming_state_ != 1 && incoming_state_ != 2) return;
    incoming_state_ = 3;
    incoming_drag_timer_.cancel();
    pointer_watch_wanted_ = false;
    const core::DragReport& report = stored_report_;
    if (!drag_button_pressed_) {
        engine_.sendPipeEvent(core::PipeEvent::PIPE_EVT_DRAG_SOURCE_END, 0, {});
        incoming_state_ = 0;
        incoming_slot_ = -1;
        incoming_edge_ = 255;
        // Input follows the drag back to the client.
        if (switch_state_ == 0) SwitchToTarget(report.edge, report.coordinate, {report.strip_point.x, report.strip_point.y});
        return;
    }
    armHandOver(std::nullopt);
    engine_.sendPipeEvent(core::PipeEvent::PIPE_EVT_DRAG_SOURCE_END, 0, {});
}

void InputRouter::armHandOver(std::optional<EdgePlace> place) {
    arm(hand_over_timer_, options_.hand_over,
        [place](InputRouter& self, std::error_code ec) { self.onHandOverTimer(ec, place); });
}

void InputRouter::onHandOverTimer(std::error_code ec, const std::optional<EdgePlace>& place) {
    drag_retry_timer_.cancel();
    // The desktop program's drop loop ends on the secondary click; the button it pressed goes up
    // in any case, so it is never left held.
    if (!ec) engine_.injectSecondaryClick();
    engine_.injectPrimaryButton(false);
    drag_button_pressed_ = false;
    incoming_state_ = 0;
    incoming_edge_ = 255;
    incoming_slot_ = -1;
    if (place) {
        SwitchToTarget(place->edge, place->coordinate, place->point);
    } else if (switch_state_ == 0) {
        // The drag ended here: input follows it back to where the stored report says it came from.
        const core::DragReport& report = stored_report_;
        SwitchToTarget(report.edge, report.coordinate, {report.strip_point.x, report.strip_point.y});
    }
}

}  // namespace Velmar::Kvm
