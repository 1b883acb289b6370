#include "universe/engine/hid/server_hid_output.hpp"

#include "core/control_frame.hpp"
#include "core/filter_driver_buffers.hpp"
#include "core/log.hpp"
#include "universe/engine/hid/hid_session_frames.hpp"
#include "universe/engine/input/input_router.hpp"

#include <asio/post.hpp>

#include <chrono>

namespace Velmar::Kvm {
namespace {

constexpr const char* kServerHidOutputArea = "hid-output";

bool validSlot(int slot) { return slot >= 0 && slot < core::kDeviceSlotCount; }

}  // namespace

ServerHidOutput::ServerHidOutput(RouterEngine& engine, ControlSender& control, Options options)
    : engine_(engine),
      control_(control),
      options_(std::move(options)),
      class_of_device_(options_.channel.executor),
      translator_(*this) {
    for (int i = 0; i < kChannelCount; ++i)
        channels_[static_cast<std::size_t>(i)] = HidReportChannel::create(i, *this, slot_locks_, options_.channel);
}

std::optional<std::uint16_t> ServerHidOutput::entryCoordinateOf(int code) {
    if (code == InputRouter::kCodeReturnPoint) return HidTranslator::kNoEntryPosition;
    if (code == InputRouter::kCodePointerTarget) return HidTranslator::kKeyboardHotkeyEntry;
    if (code < 0 || code > 0x7FFF) return std::nullopt;
    return static_cast<std::uint16_t>(code);
}

int ServerHidOutput::channelOfSlot(int slot) const {
    if (!validSlot(slot)) return -1;
    const auto& config = engine_.config();
    const int own = config.slot_channel[static_cast<std::size_t>(slot)];
    if (own >= 0 && own < kChannelCount) return own;
    for (int p = 0; p < core::kPositionCount; ++p) {
        const auto i = static_cast<std::size_t>(p);
        if (config.position_slot[i] == slot && config.position_channel[i] >= 0 && config.position_channel[i] < kChannelCount)
            return config.position_channel[i];
    }
    return -1;
}

void ServerHidOutput::ConnectDevice(int slot) {
    const int index = channelOfSlot(slot);
    if (index < 0) {
        core::log::info(kServerHidOutputArea, "slot {} has no HID report channel to connect", slot);
        return;
    }
    channels_[static_cast<std::size_t>(index)]->RequestOpen(slot);
}

void ServerHidOutput::ConnectDeviceUnlessBusy(int slot) {
    const int index = channelOfSlot(slot);
    if (index >= 0 && !channels_[static_cast<std::size_t>(index)]->openPending()) ConnectDevice(slot);
}

void ServerHidOutput::ShutDown() {
    for (auto& channel : channels_) channel->Reset(true);
}

// HidOutputPort.

bool ServerHidOutput::SelectTarget(std::uint8_t position, int slot, int target_index, int code) {
    const auto coordinate = entryCoordinateOf(code);
    if (!coordinate) return false;
    return translator_.SelectTarget(false, position, slot, target_index, *coordinate) != 0;
}

void ServerHidOutput::ResetPointer() { translator_.ResetPointer(translator_.targetChannel(), translator_.targetSlot()); }

// The translator puts the pointer at the middle of the target's screen, which is the only place the
// router ever asks for.
void ServerHidOutput::CentrePointer(std::uint16_t, std::uint16_t) { ResetPointer(); }

int ServerHidOutput::RouteKeyRecord(const core::KEYBOARD_INPUT_DATA& record) {
    core::KEYBOARD_INPUT_DATA copy = record;
    return translator_.RouteKeyRecord(copy);
}

int ServerHidOutput::RouteMouseRecord(const core::MOUSE_INPUT_DATA& record, std::uint16_t& out) {
    core::MOUSE_INPUT_DATA copy = record;
    return translator_.RouteMouseRecord(copy, out);
}

void ServerHidOutput::SendPowerKey(int slot) {
    // The delayed power key comes after input went back, when the translator may address another slot.
    if (slot != translator_.targetSlot() && validSlot(slot)) {
        const std::uint8_t position = engine_.config().slots[static_cast<std::size_t>(slot)].position.load();
        translator_.SelectTarget(true, position, slot, channelOfSlot(slot), HidTranslator::kNoEntryPosition);
    }
    translator_.SendPowerKey();
}

void ServerHidOutput::SendSpecialKeyToSlot(int bit, bool pressed) {
    if (bit < 0 || bit > 31) return;
    translator_.SendSpecialKeyToSlot(1u << bit, pressed);
}

void ServerHidOutput::NotifyActive(int target_index) {
    if (target_index >= 0 && target_index < kChannelCount) channels_[static_cast<std::size_t>(target_index)]->NotifyActive();
}

void ServerHidOutput::NotifyIdle(int target_index) {
    if (target_index >= 0 && target_index < kChannelCount) channels_[static_cast<std::size_t>(target_index)]->NotifyIdle();
}

bool ServerHidOutput::SendHidReport(int target_index, core::ByteView report) {
    if (target_index < 0 || target_index >= kChannelCount) return false;
    return channels_[static_cast<std::size_t>(target_index)]->SendHidReport(report);
}

// HidChannelPort.

bool ServerHidOutput::operationEnabled() const { return engine_.config().operation_enabled.load(); }

bool ServerHidOutput::hasLocalRadioAddress() const { return !core::isZero(engine_.config().general.radio); }

int ServerHidOutput::FindConfiguredRadio() {
    const core::RadioAddress found = options_.find_local_radio ? options_.find_local_radio() : core::RadioAddress{};
    if (core::isZero(found)) return -1;
    if (found != engine_.config().general.radio) return 0;
    // The class the radio gets back once no channel and no pairing needs the HID class: its own,
    // as long as it is that of a computer.
    if (class_of_device_.savedRadioClass() == 0 && options_.radio_class) {
        const std::uint32_t radio_class = options_.radio_class();
        if ((radio_class & 0xF00) == 0x100) class_of_device_.setSavedRadioClass(radio_class & 0xFFFFFF);
    }
    return 1;
}

std::optional<HidChannelSlot> ServerHidOutput::findChannelSlot(int index) const {
    const auto& config = engine_.config();
    for (int p = 0; p < core::kPositionCount; ++p) {
        const auto i = static_cast<std::size_t>(p);
        if (config.position_channel[i] != index) continue;
        const int slot = config.position_slot[i];
        if (!validSlot(slot)) continue;
        const auto& state = config.slots[static_cast<std::size_t>(slot)];
        if (state.present && !core::isZero(state.address)) return HidChannelSlot{slot, core::driverAddress(state.address)};
    }
    return std::nullopt;
}

bool ServerHidOutput::reportResampling() const { return engine_.config().hotkeys.pace_reports != 0; }

std::uint8_t ServerHidOutput::currentPosition() const { return router_ ? router_->activePosition() : 255; }

void ServerHidOutput::OnHidChannelState(int slot, bool up) {
    if (options_.channel_state) options_.channel_state(slot, up);
}

void ServerHidOutput::PostLockKeySync(int slot, std::uint8_t leds) {
    const int index = channelOfSlot(slot);
    if (index >= 0) translator_.setHostLeds(index, leds);
    if (router_) router_->PostLockKeySync(slot, leds, true);
}

void ServerHidOutput::SwitchManagerResync(bool ok) {
    if (router_) router_->SwitchManagerResync(ok);
}

// The mouse filter driver's timer is finer than the system's; while its port is closed the channel
// writes at once.
bool ServerHidOutput::asyncPacingDelay(std::int64_t due_100ns, std::function<void(std::error_code)> done) {
    return router_ && router_->mousePort()->AsyncDelay(due_100ns, std::move(done));
}

void ServerHidOutput::onChannelShutDown(int index) {
    if (index < 0 || index >= kChannelCount) return;
    const auto bit = static_cast<std::uint8_t>(1u << index);
    if ((alive_channels_ & bit) == 0) return;
    alive_channels_ = static_cast<std::uint8_t>(alive_channels_ & ~bit);
    if (alive_channels_ == 0 && options_.channels_shut_down) options_.channels_shut_down();
}

// HidTranslatorPort.

HidTargetSlot ServerHidOutput::slotOptions(int slot) const {
    if (!validSlot(slot)) return HidTargetSlot{};
    return hidTargetSlotOf(engine_.config().slots[static_cast<std::size_t>(slot)]);
}

bool ServerHidOutput::targetIsBluetooth() const { return router_ && router_->targetIsBluetooth(); }

bool ServerHidOutput::dragCarried() const { return router_ && router_->dragCarried(); }

bool ServerHidOutput::crossDragHeldFor(int slot) const {
    return router_ && router_->dragArmed() && router_->storedDragReport().slot == slot;
}

bool ServerHidOutput::mouseHotkeyEnabled() const { return router_ && router_->mouseHotkeyEnabled(); }

std::uint8_t ServerHidOutput::switchHotkeyMask() const {
    return static_cast<std::uint8_t>(engine_.config().masks.modifier_mask & 0xFF);
}

std::uint8_t ServerHidOutput::windowHotkeyMask() const {
    return static_cast<std::uint8_t>(engine_.config().masks.second_mask & 0xFF);
}

int ServerHidOutput::routerState() const {
    const int now = router_ ? router_->switchState() : 0;
    if (now != seen_router_state_) {
        previous_router_state_ = seen_router_state_;
        seen_router_state_ = now;
    }
    return now;
}

int ServerHidOutput::previousRouterState() const {
    (void)routerState();
    return previous_router_state_;
}

std::uint64_t ServerHidOutput::tickCount() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

std::uint8_t ServerHidOutput::focusFlags(int slot, bool release, bool drag_held) const {
    const auto options = slotOptions(slot);
    core::SessionFocus focus;
    focus.position = options.position;
    focus.mouse_mode = static_cast<std::uint8_t>(options.mouse_mode);
    focus.return_at_edge = options.return_at_edge;
    focus.clipboard = options.clipboard;
    focus.release = release;
    focus.drag_held = drag_held;
    return core::sessionFocusFlags(focus);
}

bool ServerHidOutput::sendFocusIn(int slot, std::uint16_t coordinate, bool drag_held) {
    if (slotOptions(slot).position >= core::kPositionCount) return false;
    return sendSessionFrame(slot, encodeFocusIn(focusFlags(slot, false, drag_held), coordinate)) &&
           sendSessionClipboard(slot);
}

bool ServerHidOutput::sendFocusOut(int slot, bool release, bool drag_held) {
    if (slotOptions(slot).position >= core::kPositionCount) return false;
    return sendSessionFrame(slot, encodeFocusInUnplaced(focusFlags(slot, release, drag_held))) &&
           sendSessionClipboard(slot);
}

bool ServerHidOutput::sendPointerPosition(int slot, std::uint16_t x, std::uint16_t y, std::uint8_t buttons,
                                          std::uint8_t modifiers) {
    return sendSessionFrame(slot, encodePointerPosition(x, y, buttons, modifiers));
}

bool ServerHidOutput::sendSessionFrame(int slot, core::ByteView frame) {
    return options_.sessions && options_.sessions->SendRfcommMessage(slot, frame);
}

bool ServerHidOutput::sendSessionClipboard(int slot) {
    if (!options_.send_kept_clipboard || !slotOptions(slot).clipboard) return true;
    return options_.send_kept_clipboard(slot, true, [this, slot](core::ByteView text) {
               return sendSessionFrame(slot, encodeClipboardToClientHeader(text)) &&
                      sendSessionFrame(slot, clipboardToClientData(text));
           }).value_or(true);
}

void ServerHidOutput::queuePointerPosition(int slot, std::uint16_t x, std::uint16_t y, std::uint8_t buttons,
                                           std::uint8_t modifiers) {
    asio::post(options_.channel.executor, [this, slot, x, y, buttons, modifiers] {
        const bool sent = sendPointerPosition(slot, x, y, buttons, modifiers);
        SwitchManagerResync(sent);
    });
}

std::optional<bool> ServerHidOutput::sendPendingClipboard(int slot) {
    if (!options_.send_kept_clipboard) return std::nullopt;
    return options_.send_kept_clipboard(slot, false, [this, slot](core::ByteView text) {
        return control_.SendControlToSlot(slot, core::encodeControlFrame(core::CTRL_MSG_CLIPBOARD_DATA, text));
    });
}

void ServerHidOutput::sendDragEnd() {
    if (router_) router_->SendDragEndToClient();
}

void ServerHidOutput::endCarriedDrag(std::uint16_t coordinate) {
    if (router_) router_->SwitchTargetScreen(coordinate);
}

void ServerHidOutput::queueReportDone() {
    asio::post(options_.channel.executor, [this] { SwitchManagerResync(true); });
}

void ServerHidOutput::queueFreeCursor() {
    asio::post(options_.channel.executor, [this] {
        if (router_) router_->FreeCursor();
    });
}

void ServerHidOutput::holdCursor() {
    if (router_) router_->HoldCursor();
}

void ServerHidOutput::releaseHeldButtons() {
    if (!router_) return;
    router_->ReleaseHeldButtons();
    router_->setDragCarried(false);
}

void ServerHidOutput::postVolumeRepeat(std::uint16_t media_code, bool held) {
    if (options_.volume_repeat) options_.volume_repeat(media_code, held);
}

}  // namespace Velmar::Kvm
