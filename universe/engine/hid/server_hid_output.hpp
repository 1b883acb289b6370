#pragma once

#include "core/device.hpp"
#include "universe/engine/hid/hid_profile_calls.hpp"
#include "universe/engine/hid/hid_report_channel.hpp"
#include "universe/engine/hid/hid_translator.hpp"
#include "universe/engine/input/router_services.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace Velmar::Kvm {

class InputRouter;

// The server engine's Bluetooth HID output: the four HID report channels with their slot locks
// and class of device, the HID translator, and what each of them needs of the engine and its
// input router. The router writes through it as its HidOutputPort. Everything runs on io context
// A, the executor of the channels.
class ServerHidOutput final : public HidOutputPort, public HidChannelPort, public HidTranslatorPort {
public:
    static constexpr int kChannelCount = HidTranslator::kChannelCount;

    // What the engine contributes besides its RouterEngine face.
    struct Options {
        HidReportChannel::Options channel;  // its executor is io context A
        std::function<core::RadioAddress()> find_local_radio;
        // The class of device of the configured radio, 0 when it cannot be read.
        std::function<std::uint32_t()> radio_class;
        // The engine's link bookkeeping of a slot's HID channel.
        std::function<void(int slot, bool up)> channel_state;
        // Every channel has shut down for good: the engine's final stop of the filter ports.
        std::function<void()> channels_shut_down;
        // A precision touchpad is present and its scrolling is inverted.
        std::function<bool()> natural_scrolling;
        // The engine window repeats a held volume key (media key code, held).
        std::function<void(std::uint16_t, bool)> volume_repeat;
        // The devices' RFCOMM sessions; without them session frames are not written.
        RfcommSender* sessions = nullptr;
        // The kept clipboard text owed to a slot (ServerChannels::SendKeptClipboardText).
        std::function<std::optional<bool>(int slot, bool owed_until_sent, const std::function<bool(core::ByteView)>& send)>
            send_kept_clipboard;
    };

    ServerHidOutput(RouterEngine& engine, ControlSender& control, Options options);
    ServerHidOutput(const ServerHidOutput&) = delete;
    ServerHidOutput& operator=(const ServerHidOutput&) = delete;

    // The router once it exists (null again before it goes); the router-side reads answer as if
    // input were at this PC until then.
    void attachRouter(InputRouter* router) { router_ = router; }
    // The desktop program's request to connect a slot's device, on io context A: the channel of
    // the slot's position opens for it.
    void ConnectDevice(int slot);
    // The RFCOMM server's request for a slot's HID link: as ConnectDevice, except that a channel
    // already asked to connect a device keeps that request.
    void ConnectDeviceUnlessBusy(int slot);
    // Closes every channel for good; the last one to go idle reports channels_shut_down.
    void ShutDown();

    HidReportChannel& channel(int index) { return *channels_.at(static_cast<std::size_t>(index)); }
    HidTranslator& translator() { return translator_; }

    // The router's codes in the translator's terms: an entry coordinate 0..0x7FFF as it is, the
    // return point and pointer-target codes as their marks; nothing for any other code.
    static std::optional<std::uint16_t> entryCoordinateOf(int code);
    // The HID report channel that serves a slot: the slot's own, else that of its position.
    int channelOfSlot(int slot) const;

    // HidOutputPort.
    bool SelectTarget(std::uint8_t position, int slot, int target_index, int code) override;
    void ResetPointer() override;
    int RouteKeyRecord(const core::KEYBOARD_INPUT_DATA& record) override;
    int RouteMouseRecord(const core::MOUSE_INPUT_DATA& record, std::uint16_t& out) override;
    std::uint8_t mouseMode() const override { return static_cast<std::uint8_t>(translator_.mouseMode()); }
    void CentrePointer(std::uint16_t x, std::uint16_t y) override;
    void SendDragEnd() override { translator_.SendDragEnd(); }
    void SendPowerKey(int slot) override;
    void SendConsumerMask(std::uint32_t mask) override { translator_.SendConsumerMask(mask); }
    void SendSpecialKeyToSlot(int bit, bool pressed) override;
    void SendMultimediaKey(std::uint16_t code, bool pressed) override { translator_.SendMultimediaKey(code, pressed); }
    void NotifyActive(int target_index) override;
    void NotifyIdle(int target_index) override;
    bool SendHidReport(int target_index, core::ByteView report) override;

    // HidChannelPort.
    bool operationEnabled() const override;
    bool hasLocalRadioAddress() const override;
    int FindConfiguredRadio() override;
    std::optional<HidChannelSlot> findChannelSlot(int index) const override;
    HidClassOfDevice& classOfDevice() override { return class_of_device_; }
    bool reportResampling() const override;
    std::uint8_t currentPosition() const override;
    void OnHidChannelState(int slot, bool up) override;
    void PostLockKeySync(int slot, std::uint8_t leds) override;
    void SwitchManagerResync(bool ok) override;
    bool asyncPacingDelay(std::int64_t due_100ns, std::function<void(std::error_code)> done) override;
    void onChannelShutDown(int index) override;

    // HidTranslatorPort.
    HidTargetSlot slotOptions(int slot) const override;
    bool targetIsBluetooth() const override;
    bool dragCarried() const override;
    bool crossDragHeldFor(int slot) const override;
    bool buttonsSwapped() const override { return engine_.buttonsSwapped(); }
    bool consumerKeysHeld() const override { return engine_.consumerKeysHeld(); }
    bool naturalScrolling() const override { return options_.natural_scrolling && options_.natural_scrolling(); }
    std::uint8_t enabledEdges() const override { return engine_.edgePollMask(); }
    bool mouseHotkeyEnabled() const override;
    std::uint8_t switchHotkeyMask() const override;
    std::uint8_t windowHotkeyMask() const override;
    int routerState() const override;
    int previousRouterState() const override;
    std::uint64_t tickCount() const override;
    bool sendHidReport(int channel, core::ByteView report) override { return SendHidReport(channel, report); }
    bool sendFocusIn(int slot, std::uint16_t coordinate, bool drag_held) override;
    bool sendFocusOut(int slot, bool release, bool drag_held) override;
    bool sendPointerPosition(int slot, std::uint16_t x, std::uint16_t y, std::uint8_t buttons,
                             std::uint8_t modifiers) override;
    void queuePointerPosition(int slot, std::uint16_t x, std::uint16_t y, std::uint8_t buttons,
                              std::uint8_t modifiers) override;
    bool sendToSlot(int slot, core::ByteView frame) override { return control_.SendControlToSlot(slot, frame); }
    bool sendUrgentToSlot(int slot, core::ByteView frame) override { return control_.SendUrgentToSlot(slot, frame); }
    std::optional<bool> sendPendingClipboard(int slot) override;
    void sendDragEnd() override;
    void endCarriedDrag(std::uint16_t coordinate) override;
    void queueReportDone() override;
    void queueFreeCursor() override;
    void holdCursor() override;
    void releaseHeldButtons() override;
    void sendPipeEvent(std::uint8_t code, std::uint8_t parameter) override {
        engine_.sendPipeEvent(code, parameter, {});
    }
    void postVolumeRepeat(std::uint16_t media_code, bool held) override;

private:
    bool sendSessionFrame(int slot, core::ByteView frame);
    // After a focus frame: the kept clipboard text the slot's device is owed, when it shares the
    // clipboard; false only when a write failed.
    bool sendSessionClipboard(int slot);
    // The session focus flags of a slot as its options stand.
    std::uint8_t focusFlags(int slot, bool release, bool drag_held) const;

    RouterEngine& engine_;
    ControlSender& control_;
    Options options_;
    InputRouter* router_ = nullptr;
    HidSlotLocks slot_locks_;
    HidClassOfDevice class_of_device_;
    HidTranslator translator_;
    std::array<std::shared_ptr<HidReportChannel>, kChannelCount> channels_;
    // Bit n: channel n has not shut down yet.
    std::uint8_t alive_channels_ = (1u << kChannelCount) - 1;
    // The router's state as last seen and the one before it.
    mutable int seen_router_state_ = 0;
    mutable int previous_router_state_ = 0;
};

}  // namespace Velmar::Kvm
