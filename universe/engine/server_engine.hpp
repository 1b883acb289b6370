#pragma once

#include "universe/engine/engine.hpp"
#include "universe/engine/hid_device_table.hpp"
#include "universe/engine/keyboard_filter_port.hpp"
#include "universe/engine/mouse_filter_port.hpp"
#include "universe/engine/pipe_commands.hpp"
#include "universe/engine/router_services.hpp"
#include "universe/engine/server_channels.hpp"
#include "universe/host/config_files.hpp"

#include <atomic>
#include <cstdint>

namespace Velmar::Kvm {

// Mounting of a peer's share as a network drive, for the engine window's mount retry.
class PeerDriveMounter {
public:
    virtual ~PeerDriveMounter() = default;
    // False when the mount failed; the window tries again every 3 s.
    virtual bool MountPeerDrive(int slot) = 0;
    // The drive letter of the slot's mounted share, 0 when none.
    virtual char mountedDriveLetter(int slot) const = 0;
};

// Where the engine window's raw mouse and keyboard records go (the input router); on io context A.
class RawInputReceiver {
public:
    virtual ~RawInputReceiver() = default;
    virtual void HandleRawMouseRecord(const core::MOUSE_INPUT_DATA& record) = 0;
    virtual void RouteRawKeyboard(const core::KEYBOARD_INPUT_DATA& record) = 0;
};

// What the window half reaches of parts made elsewhere; a null one skips that work.
struct ServerWindowServices {
    PeerDriveMounter* drives = nullptr;
    RawInputReceiver* raw_input = nullptr;
    HidOutputPort* media_keys = nullptr;  // the repeated multimedia key goes to the current target
};

// The engine of MODE_SERVER: this PC shares its keyboard and mouse with up to six client devices,
// four of them at the places around its screen. It keeps the per-slot link states from which the
// desktop program's device states, the edge poll and the drag edges follow.
class ServerEngine final : public Engine {
public:
    // Bits of a device state byte (PIPE_EVT_DEVICE_STATE).
    static constexpr std::uint8_t kHidLinked = 1, kSessionLinked = 2, kControlLinked = 4, kDataLinked = 8;

    explicit ServerEngine(Velmar::Host::RunContext& context);
    ~ServerEngine();

    int Start();
    void Stop();
    void StartWaits();

    // Link changes of a slot, on io context A.
    void OnHidChannelState(core::DeviceSlot slot, bool up);
    void OnPeerLinkStateChanged(core::DeviceSlot slot, bool is_control, bool up);
    void OnRfcommSessionState(core::DeviceSlot slot, bool up);

    std::uint8_t deviceState(core::DeviceSlot slot) const;
    void SendDeviceState(core::DeviceSlot slot);
    // Hello follow-up: install problems, the state of every present slot, then the active position.
    void ReportDeviceStates();
    bool UpdateEdgeMask();
    void UpdateDragEdgeMask();

    // Clears the slots whose devices are no longer paired with the local radio. With the start
    // flag (the first job) the position tables are simply emptied for them.
    void SweepUnpairedDevices(bool start_flag);

    // Positions whose slot has a HID channel or a control channel up.
    std::uint8_t clientPositions() const {
        return static_cast<std::uint8_t>(hid_linked_positions_ | control_linked_positions_);
    }
    // The input router's filter ports, handed over when the router is made: the mouse port is open
    // only while some position has a client.
    void attachFilterPorts(std::shared_ptr<KeyboardFilterPort> keyboard_port,
                           std::shared_ptr<MouseFilterPort> mouse_port);

    // DevicePosition that has the input, 255 while it is local.
    std::uint8_t activePosition() const { return active_position_; }
    std::uint8_t edgePollMask() const { return edge_poll_mask_; }
    std::uint8_t dragEdgeMask() const { return drag_edge_mask_; }
    const Velmar::Host::ServerConfig& config() const { return config_; }

    // The server half of the engine window: secure-desktop detection and the window's timers.
    platform::ui::LResult WindowProc(platform::ui::Hwnd hwnd, platform::ui::UINT message, platform::ui::WParam wparam,
                                     platform::ui::LParam lparam);
    // Set before Start.
    void attachWindowServices(const ServerWindowServices& services) { window_services_ = services; }
    // The raw-input device list held a precision touchpad at the last device change.
    bool touchpadPresent() const { return touchpad_present_.load(); }

    core::RadioAddress radioAddress() const override { return config_.general.radio; }
    void onHello() override;
    void dispatchPipeCommand(const core::ParsedPipeFrame& frame) override {
        if (!dispatchHostCommand(frame, config_)) pipe_commands_->Dispatch(frame);
    }
    void cancelRichTextExchange() override { channels_->clipboardOwnership().owner.store(-1); }
    // The HTTPS server with the client PCs' channels, and the desktop program's commands.
    ServerChannels& channels() { return *channels_; }
    ServerPipeCommands& pipeCommands() { return *pipe_commands_; }
    void onPipeConnectionClosed(bool, bool) override {}
    void onPipeIdle(bool stop_requested) override { finishStopChainAfterPipe(stop_requested); }

private:
    friend class ServerChannels;
    friend class ServerPipeCommands;

    void FirstJob();
    void StopWaits(bool quit);
    void checkSecureDesktop(platform::ui::Hwnd hwnd);
    void SecureDesktopLeftJob(int ticks);
    void OnRawInput(platform::ui::LParam handle);
    void RawMouseJob(const core::MOUSE_INPUT_DATA& record);
    void RawKeyboardJob(const core::KEYBOARD_INPUT_DATA& record);
    void MultimediaKeyRepeatJob();
    void onMountMessage(platform::ui::Hwnd hwnd, platform::ui::UINT message, platform::ui::LParam slot);
    void onFocusMessage(platform::ui::Hwnd hwnd, bool input_left, bool default_desktop);
    void ClearSlotJob(core::DeviceSlot slot, bool start_flag);
    // Starts the mouse port for the first client and stops it after the last, which also hides
    // the arrow-key overlay.
    void followClientPositions(std::uint8_t before);
    // Positions whose slot has a bit in the slot mask.
    std::uint8_t positionsOf(std::uint8_t slot_mask) const;

    Velmar::Host::ServerConfig config_;
    std::unique_ptr<ServerChannels> channels_;
    std::unique_ptr<ServerPipeCommands> pipe_commands_;
    std::uint8_t hid_linked_slots_ = 0;
    std::atomic<std::uint8_t> session_linked_slots_{0};
    std::uint8_t control_linked_slots_ = 0;
    std::atomic<std::uint8_t> data_link_slots_{0};
    std::shared_ptr<KeyboardFilterPort> keyboard_port_;
    std::shared_ptr<MouseFilterPort> mouse_port_;
    std::uint8_t hid_linked_positions_ = 0;
    std::uint8_t control_linked_positions_ = 0;
    std::uint8_t active_position_ = 255;
    std::uint8_t edge_poll_mask_ = 0;
    std::uint8_t drag_edge_mask_ = 0;
    bool radio_present_ = false;
    bool driver_files_missing_ = false;
    bool settings_repaired_ = false;
    // 0 at first, 1 after the secure ("Winlogon") desktop gave the input back, 2 while it has it.
    std::uint8_t secure_desktop_state_ = 0;
    int secure_desktop_ticks_ = 0;
    // The window half; touched on the window's thread except where atomic.
    ServerWindowServices window_services_;
    HidDeviceTable hid_devices_{platform::RawInput::instance()};
    std::atomic<bool> consumer_keys_held_{false};
    std::atomic<bool> touchpad_present_{false};
    std::uint64_t device_notification_ = 0;
    std::array<bool, core::kDeviceSlotCount> mount_retry_{};
    // 0 off, 1 waiting for the first repeat, 2 repeating.
    int multimedia_repeat_state_ = 0;
    std::atomic<std::uint16_t> repeated_multimedia_key_{0};
    platform::ui::Hwnd saved_focus_;
    bool window_holds_focus_ = false;
};

int RunServerEngine(Velmar::Host::RunContext& context);

}  // namespace Velmar::Kvm
