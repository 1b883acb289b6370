#include "universe/engine/pipe_input_jobs.hpp"

#include "core/control_frame.hpp"
#include "core/drag_report.hpp"
#include "core/log.hpp"
#include "core/pipe_frame.hpp"
#include "core/pointer_event.hpp"
#include "platform/ui/messages.hpp"
#include "platform/ui/window_system.hpp"
#include "universe/engine/input/input_router.hpp"
#include "universe/engine/server_engine.hpp"

namespace Velmar::Kvm {
namespace {

constexpr const char* kPipeInputJobsArea = "pipe-input";
constexpr platform::ui::UINT kMultimediaKeyMessage = platform::ui::WM_APP + 4;
// A client PC's own kind of device, which takes a mirroring window's pointer as a mouse.
constexpr std::uint8_t kDeviceTypeClientPc = 0xC1;
// Written as a mouse report with no buttons by the channel (report id 255 is never sent as such).
constexpr std::uint8_t kReleaseButtonsReport[] = {0xA1, 0xFF, 0, 0, 0, 0, 0};


}  // namespace

HidPointerEvent parsePointerEvent(const PointerEventRecord& record) {
    const core::PointerEvent read = core::readPointerEvent(record);
    return HidPointerEvent{read.buttons, read.wheel_delta, read.x, read.y, read.held_move};
}

ServerPipeInputJobs::ServerPipeInputJobs(ServerEngine& engine) : engine_(engine) {}

InputRouter* ServerPipeInputJobs::router(const char* job) const {
    InputRouter* router = engine_.router();
    if (!router) core::log::info(kPipeInputJobsArea, "{}: the input router has not started", job);
    return router;
}

void NetworkMultimediaKeys::postRepeat(std::uint8_t key, bool held) const {
    const auto window = engine_.engineWindow();
    if (!window || !platform::ui::WindowSystem::exists()) return;
    platform::ui::system().postMessage(window, kMultimediaKeyMessage, key, held ? 1 : 0);
}

void NetworkMultimediaKeys::Send(HidOutputPort& output, std::uint8_t key, bool down) {
    if (release_pending_) {
        // The key went out when it was pressed; the window's repeat stops on its release.
        release_pending_ = false;
        postRepeat(key, down);
        return;
    }
    output.SendMultimediaKey(key, down);
    if (down && (key == kVolumeDownKey || key == kVolumeUpKey)) {
        output.SendMultimediaKey(key, false);
        release_pending_ = true;
        postRepeat(key, true);
    }
}

void NetworkMultimediaKeys::End() {
    if (!release_pending_) return;
    release_pending_ = false;
    postRepeat(0, false);
}

void ServerPipeInputJobs::ConnectDeviceJob(int slot) { engine_.hidOutput().ConnectDevice(slot); }

void ServerPipeInputJobs::RunMultimediaKey(int slot, std::uint8_t key, bool down) {
    auto* router = this->router("a multimedia key");
    if (!router || !core::validSlot(slot)) return;
    const auto& config = engine_.config();
    int position = 0;
    while (position < core::kPositionCount && config.position_slot[static_cast<std::size_t>(position)] != slot) ++position;
    if (position == core::kPositionCount) return;
    const int channel = config.position_channel[static_cast<std::size_t>(position)];
    if (channel < 0) return;

    const auto bit = static_cast<std::uint8_t>(1u << position);
    const bool bluetooth_reach = (engine_.hidLinkedPositions() & bit) != 0;
    const bool network_reach = (engine_.controlLinkedPositions() & bit) != 0;
    if (!bluetooth_reach && !network_reach) return;
    const bool bluetooth =
        bluetooth_reach && !(network_reach && config.slots[static_cast<std::size_t>(slot)].prefer_network);
    router->setTargetIsBluetooth(bluetooth);

    auto& translator = engine_.hidOutput().translator();
    if (translator.SelectTarget(true, static_cast<std::uint8_t>(position), slot, channel,
                                HidTranslator::kNoEntryPosition) == 0)
        return;
    if (bluetooth) translator.SendMultimediaKey(key, down);
    else multimedia_keys_.Send(engine_.hidOutput(), key, down);
}

void ServerPipeInputJobs::EndMultimediaRepeat() { multimedia_keys_.End(); }

void ServerPipeInputJobs::RunKeyEvent(std::uint8_t scan_code, std::uint8_t flags) {
    auto* router = this->router("a key event");
    if (!router) return;
    router->clearFilterKeys();
    core::KEYBOARD_INPUT_DATA record;
    record.make_code = scan_code;
    record.flags = flags;
    router->HandleKeyRecord(record);
}

void ServerPipeInputJobs::RunSwitchInput(std::uint8_t position) {
    auto* router = this->router("a switch request");
    if (!router) return;
    const bool remote = router->activePosition() != 255;
    if (remote && position == 255 && engine_.hidOutput().translator().IsTargetInputIdle()) {
        router->SendSwitchAck(InputRouter::kReturnMouseHotkey);
        return;
    }
    if (remote || position == 255 || engine_.windowReadyEvent()->isSet() || engine_.consumerKeysHeld() ||
        engine_.GetMouseButtonState() != 0)
        return;
    const platform::Point cursor = engine_.GetInputDesktopCursor();
    platform::Point centre = cursor;
    if (const auto monitor = engine_.desktop().monitorFromPoint(cursor, platform::Desktop::Fallback::nearest)) {
        const auto& area = monitor->work_area;
        centre = {(area.left + area.right) / 2, (area.top + area.bottom) / 2};
    }
    router->SwitchToTarget(position, InputRouter::kCodeReturnPoint, centre);
}

void ServerPipeInputJobs::RunPointerTarget(std::uint8_t position, std::int32_t x, std::int32_t y) {
    auto* router = this->router("a pointer target");
    if (!router) return;
    router->mousePort()->NotifyMouseFilterActivity();
    if (position != 255) {
        router->SwitchToTarget(position, InputRouter::kCodePointerTarget, {0, 0});
        return;
    }
    if (router->switchState() == 0) return;
    // A button still held at the target keeps the input there; the cursor only follows the window.
    if ((x != core::kPointerNoPoint || y != core::kPointerNoPoint) &&
        !engine_.hidOutput().translator().IsTargetInputIdle()) {
        engine_.desktop().setCursor({x, y});
        return;
    }
    router->ReturnToLocal(InputRouter::kReturnPointerLeft, -2, true);
}

void ServerPipeInputJobs::RunPointerEvent(const PointerEventRecord& record) {
    auto* router = this->router("a pointer event");
    if (!router) return;
    router->mousePort()->NotifyMouseFilterActivity();
    router->mousePort()->KeepAlive();
    if (router->switchState() != 2) return;
    const int slot = router->currentTargetSlot();
    const std::uint8_t device_type = core::validSlot(slot) ? engine_.config().slots[static_cast<std::size_t>(slot)].device_type : 0;
    auto& translator = engine_.hidOutput().translator();
    const HidPointerEvent event = parsePointerEvent(record);
    if (device_type == kDeviceTypeClientPc) translator.SendPointerEventAsMouse(event);
    else translator.SendPointerEventAsPen(event);
}

void ServerPipeInputJobs::RunDragPosition(const PipeDragReport& bytes) {
    auto* router = this->router("a drag position");
    if (!router) return;
    auto report = *core::parseDragReport(bytes);
    if (router->incomingDragState() != 1) {
        if (report.flags & core::DragReport::kActive)
            engine_.sendPipeEvent(core::PipeEvent::PIPE_EVT_DRAG_SOURCE_END, 0, {});
        if (report.slot < core::kDeviceSlotCount) {
            // Refused: the client gets its report back without flags.
            report.flags = 0;
            engine_.SendControlToSlot(report.slot,
                                      core::encodeControlFrame(core::CTRL_MSG_DRAG_REPORT_TO_CLIENT, core::serialize(report)));
        }
        return;
    }
    if (!router->SendDragReportToSlot(report) || report.flags == 0) {
        router->EndIncomingDrag();
        return;
    }
    if (report.flags & core::DragReport::kDrop) {
        router->setIncomingDragState(2);
        router->SwitchTargetScreen(report.coordinate);
    } else if ((report.flags & core::DragReport::kPressAtStripPoint) && !router->dragButtonPressed()) {
        engine_.InjectMouseButton(true, platform::Point{report.strip_point.x, report.strip_point.y});
        router->setDragButtonPressed(true);
    }
}

void ServerPipeInputJobs::RunDragEnd() {
    if (auto* router = this->router("a drag end")) router->EndDrag(0);
}

void ServerPipeInputJobs::RunDropEffect(int slot, bool accepted) {
    auto* router = this->router("a drop effect");
    if (!router || router->incomingDragState() < 2) return;
    const std::uint8_t edge = router->incomingDragEdge();
    // A client PC reached only over the network, or a drag without a place, has no HID channel.
    const int channel = edge < core::kPositionCount ? engine_.config().position_channel[edge] : -1;
    if (channel >= 0 && channel < HidTranslator::kChannelCount) {
        // The buttons were handed over to a Bluetooth target, whose host still holds them.
        if (router->targetIsBluetooth()) engine_.hidOutput().SendHidReport(channel, kReleaseButtonsReport);
        engine_.hidOutput().translator().clearButtons(channel);
    }
    if (router->incomingDragState() == 2) router->setIncomingDragState(0);
    const std::uint8_t accepted_byte = accepted ? 1 : 0;
    engine_.SendControlToSlot(slot, core::encodeControlFrame(core::CTRL_MSG_RELEASE_INPUT, core::ByteView(&accepted_byte, 1)));
}

}  // namespace Velmar::Kvm
