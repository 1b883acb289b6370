#pragma once

#include "universe/engine/android_mount.hpp"
#include "universe/engine/engine.hpp"
#include "universe/engine/hid/hid_device_table.hpp"
#include "universe/engine/hid/pairing_port.hpp"
#include "universe/engine/hid/rfcomm_service.hpp"
#include "universe/engine/hid/server_hid_output.hpp"
#include "universe/engine/input/input_router.hpp"
#include "universe/engine/input/keyboard_filter_port.hpp"
#include "universe/engine/input/mouse_filter_port.hpp"
#include "universe/engine/input/router_services.hpp"
#include "universe/engine/pipe_commands.hpp"
#include "universe/engine/pipe_input_jobs.hpp"
#include "universe/engine/server_certificates.hpp"
#include "universe/engine/server_channels.hpp"
#include "universe/host/config_files.hpp"
#include "universe/transport/network/server_network_monitor.hpp"
#include "universe/host/pipe_channel.hpp"
#include "universe/share/drives/peer_drive_ports.hpp"
#include "universe/transport/rfcomm/server.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace Velmar::Kvm {

// What the window half reaches of parts made elsewhere; a null one skips that work.
struct ServerWindowServices {
    PeerDriveMounter* drives = nullptr;
    RawInputReceiver* raw_input = nullptr;
    HidOutputPort* media_keys = nullptr;  // the repeated multimedia key goes to the current target
};

// The engine of MODE_SERVER: this PC shares its keyboard and mouse with up to six client devices,
// four of them at the places around its screen. It keeps the per-slot link states from which the
// desktop program's device states, the edge poll and the drag edges follow.
class ServerEngine final : public Engine,
                           public RouterEngine,
                           public ControlSender,
                           public ChannelRouter,
                           public Velmar::Http::ServerMonitorEngine,
                           public Velmar::Host::PipeChannelEngine,
                           public PairingPortEngine,
                           public Velmar::Rfcomm::ServerEnginePort,
                           public RfcommSender {
public:
    // Bits of a device state byte (PIPE_EVT_DEVICE_STATE).
    static constexpr std::uint8_t kHidLinked = 1, kSessionLinked = 2, kControlLinked = 4, kDataLinked = 8;

    // What the input router writes to: by default the engine's own HID output and the devices'
    // RFCOMM sessions.
    struct RouterOutputs {
        HidOutputPort* hid = nullptr;
        RfcommSender* rfcomm = nullptr;
    };

    explicit ServerEngine(Velmar::Host::RunContext& context, std::optional<RouterOutputs> router_outputs = std::nullopt);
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
    InputRouter* router() const { return router_.get(); }
    // The Bluetooth HID side: the report channels and the translator, the router's HidOutputPort.
    ServerHidOutput& hidOutput() { return *hid_output_; }
    // DevicePosition that has the input, 255 while it is local.
    std::uint8_t activePosition() const { return router_ ? router_->activePosition() : 255; }

    // What the input router reads and asks of the engine.
    const Velmar::Host::ServerConfig& config() const override { return config_; }
    std::uint8_t hidLinkedPositions() const override { return hid_linked_positions_; }
    std::uint8_t controlLinkedPositions() const override { return control_linked_positions_; }
    bool controlChannelUp(int slot) const override {
        return slot >= 0 && slot < core::kDeviceSlotCount && (control_linked_slots_ & (1u << slot)) != 0;
    }
    std::uint8_t edgePollMask() const override { return edge_poll_mask_; }
    std::uint8_t dragEdgeMask() const override { return drag_edge_mask_; }
    bool hasConsoleUserToken() const override { return Engine::hasConsoleUserToken(); }
    bool stopping() const override { return Engine::stopping(); }
    bool consumerKeysHeld() const override { return consumer_keys_held_.load(); }
    std::uint8_t koreanLayoutKind() const override { return korean_layout_; }
    std::shared_ptr<platform::Event> windowReadyEvent() const override {
        return handles()[Velmar::Host::HostHandle::WindowReadyEvent];
    }
    platform::Desktop& desktop() override { return *context_.desktop; }
    bool sendPipeEvent(std::uint8_t code, std::uint8_t parameter, core::ByteView payload) override;
    // The engine window's raw mouse registration: 0 none, 1 input sink, 2 captured (no legacy
    // mouse messages); nothing registers before the window exists.
    void registerRawMouseInput(int mode) override;
    void setWindowThreadPriority(platform::os::ThreadPriority priority) override;
    void registerRawKeyboardSink(bool sink) override;
    void setHidService(bool start) override;
    bool postInputFocus(bool input_left, bool default_desktop) override;
    void injectEscapeKey() override { InjectEscapeKey(); }
    void injectPrimaryButton(bool press) override { InjectMouseButton(press); }
    void injectSecondaryClick() override { InjectSecondaryClick(); }
    std::uint8_t mouseButtonState() const override { return GetMouseButtonState(); }
    bool buttonsSwapped() const override { return buttons_swapped_.load(); }
    void onInputPortsClosed() override;
    void SendHelperTarget(std::uint8_t position) override;
    // Control frames of the router to the client PCs' control channels.
    bool SendControlToSlot(int slot, core::ByteView frame) override;
    bool SendUrgentToSlot(int slot, core::ByteView frame) override;
    void TellNetworkMonitor(bool away) override;

    // The client PCs' requests to the router; nothing before it exists.
    void SwitchTargetScreen(std::uint16_t edge_place) override;
    void PlaceCursorAndClip(const Velmar::Http::DragReport& report) override;
    void ReleaseHeldButtons() override;
    void DispatchSwitchToTarget() override;
    void CancelDrag() override;
    void HandlePeerPointer(const Velmar::Http::DragReport& report) override;
    void LockKeySync(int slot, std::uint8_t state) override;
    void SwitchManagerResync(bool ok) override;

    // The server half of the engine window: secure-desktop detection and the window's timers.
    platform::ui::LResult WindowProc(platform::ui::Hwnd hwnd, platform::ui::UINT message, platform::ui::WParam wparam,
                                     platform::ui::LParam lparam);
    // Before each message of the window: while input is with a client and the window holds the
    // focus of the default desktop, the thread runs time-critical and the mouse filter driver
    // hears of the activity.
    void BeforeWindowMessage();
    // Set before Start; the raw input and the repeated multimedia key go to the input router and
    // its HID output unless set otherwise.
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
    // The Bluetooth pairing step, for the whole run.
    PairingPort& pairingPort() { return *pairing_port_; }
    // The RFCOMM server's record and device table, from Start on; null without a Bluetooth stack.
    RfcommService* rfcommService() { return rfcomm_service_.get(); }

    // PairingPortEngine, on io context A.
    core::RadioAddress localRadioAddress() const override { return config_.general.radio; }
    int FindConfiguredRadio() override { return hid_output_->FindConfiguredRadio(); }
    bool slotPresent(int slot) const override { return config_.slots[static_cast<std::size_t>(slot)].present; }
    core::RadioAddress slotAddress(int slot) const override {
        return config_.slots[static_cast<std::size_t>(slot)].address;
    }
    HidClassOfDevice& classOfDevice() override { return hid_output_->classOfDevice(); }
    std::optional<platform::BluetoothDeviceInfo> pairedHost(const core::RadioAddress& host) override;
    void TakeNewSlot(int slot, const core::RadioAddress& host) override;
    void sendPairingState(std::uint8_t active, std::uint8_t result) override;
    void OnPairingPortFinalClose() override;
    ServerPipeCommands& pipeCommands() { return *pipe_commands_; }
    // From Start on.
    Velmar::Http::ServerNetworkMonitor& monitor() { return *monitor_; }

    // ServerMonitorEngine, on the network strand.
    bool operationEnabled() const override { return config_.operation_enabled.load(); }
    bool radioKnown() const override { return !core::isZero(config_.general.radio); }
    std::uint16_t configuredPort() const override { return config_.general.port; }
    void setConfiguredPort(std::uint16_t port) override { config_.general.port = port; }
    core::PeerAddressBlock& slotRecord(int slot) override { return config_.slot_data[static_cast<std::size_t>(slot)]; }
    void PostSlotRecordWrite(int slot, const core::PeerAddressBlock& record) override;
    void ResendAddresses(int slot) override;
    void CheckSmartDeviceShares() override;
    void StopBluetoothServer() override;
    void PostCertificateCheck(std::function<void(std::optional<std::filesystem::path>)> then) override;
    void SendNetworkChanged() override;
    // A new certificate of this PC: a running HTTPS listener stops and starts again to load it.
    void RestartHttpsListener();
    void onPipeConnectionClosed(bool rich_text_was_outstanding, bool) override;

    // ClipboardPeers: this PC's own content goes to the client PCs under the server's ownership.
    bool sharingEnabled() const override;
    bool canShare(Velmar::Clipboard::ClipboardKind kind) const override;
    void keepText(core::ByteView text) override;
    void clearKeptText() override;
    bool sendData(std::uint8_t type, core::ByteView payload) override;
    // The desktop program's clipboard file list, on the pipe's strand: under this PC's ownership,
    // as share paths to the clients that take files; the ownership goes again at the end.
    void SendClipboardFilesToPeers(core::ByteView block);
    void SendDroppedFilesToPeer(core::ByteView data) override;
    bool clipboardOwned() const override;
    bool takeOwnership() override;
    void startContent(Velmar::Clipboard::ClipboardKind kind) override;
    void releaseOwnership() override;
    // A server PC claims from nobody.
    bool sendClaim(Velmar::Clipboard::ClipboardKind, core::ByteView) override { return false; }
    void onPipeIdle(bool stop_requested) override;

    // The devices' RFCOMM sessions, from Start on; their calls to the engine run on io context A.
    // A frame to the slot's session, from any thread; false when it has none.
    bool SendRfcommMessage(int slot, core::ByteView frame) override;
    void closeSlotSession(int slot);
    std::uint8_t helloFocusFlags(int slot) const override;
    bool holdsInput(int slot) const override;
    void setSessionLinked(int slot, bool linked) override;
    void refreshHidService(const core::RadioAddress& address) override;
    void storeClientHello(int slot, const core::ClientHello& hello, bool first) override;
    bool returnToServer(int slot, std::uint16_t place) override;
    void addressMessage(int slot, std::uint8_t type, core::ByteView payload) override;
    void certificateRequest(int slot, const core::RadioAddress& address, std::uint8_t type,
                            std::uint8_t index) override;
    void clipboardFromDevice(int slot, core::ByteView text) override;
    bool radioReady() const override;
    core::RadioAddress localRadio() const override { return config_.general.radio; }
    bool prepareListen() override;
    bool registerService(std::uint32_t channel) override;
    void unregisterService() override;
    void keepAlive() override;
    void disconnectDevice(const core::RadioAddress& address) override;
    std::optional<SlotMatch> slotOfDevice(const core::RadioAddress& address) const override;
    void connectHidChannel(int slot) override { hid_output_->ConnectDeviceUnlessBusy(slot); }
    void startHidChannels() override;
    void resetHidChannels(bool final) override;
    bool incomingConnections() const override;
    void enableIncomingConnections(bool enable) override;
    Velmar::Rfcomm::Server* rfcommServer() const { return rfcomm_server_.get(); }

    void helloSent(int slot) override;
    // The mirroring receiver's address record (zeros while it is stopped) to the slot's smart
    // device; any thread.
    void SendReceiverAddress(int slot);

    // The address exchange over the devices' sessions, on the network strand. A client PC is told
    // this PC's addresses for its slot in one record (BT_MSG_ADDRESS_TO_CLIENT) and echoes them
    // (BT_MSG_RECORD_TO_SERVER), which clears their pending flags; its own addresses
    // (BT_MSG_ADDRESS_TO_SERVER) are stored, admitted and answered with both records
    // (BT_MSG_RECORD_TO_CLIENT). A smart device gets this PC's address lists instead.
    void SendAddressToClient(int slot);
    void SendAddressListToDevice(int slot);
    void OnAddressToServer(int slot, const core::PeerAddressRecord& record);
    void OnRecordToServer(int slot, const std::array<std::uint8_t, 2 * core::PeerAddressRecord::kSize>& payload);

    // Smart devices' own shares, on the network strand. The slot's device announced where its
    // share listens: this PC's address lists go to it, and probing starts, or goes on with the
    // new record. A record without an address or port, the device's stop message and the end of
    // its session stop it and unmount.
    void OnSmartDeviceAddresses(int slot, const core::PeerAddressRecord& record);
    void StopSmartDeviceShare(int slot);

    // The user-session helper's pipe, on the helper strand.
    void onChannelActivity() override;
    void onChannelInput(const core::ChannelInput& input) override;
    void onChannelIdle(bool stopping) override;
    // One record of the helper, on io context A: keys only while input is away, mouse records
    // always (activity, and the parked cursor while away), media keys to the current target.
    void HandleChannelInput(const core::ChannelInput& input);
    Velmar::Host::PipeChannel* helperChannel() const { return helper_channel_.get(); }

protected:
    void OnPairingKeysChanged() override { SweepUnpairedDevices(false); }
    void OnRadioPresenceChanged(bool present) override;
    void PostPortChange(std::uint16_t port) override { monitor_->PostPortChange(port); }
    void OnOperationSwitched(bool on) override;
    void OnInterfaceChange(const platform::NetChange& change) override { monitor_->PostInterfaceChange(change); }

private:
    // Names this PC's files, and those of the client shares it mounted, on the shares.
    Velmar::Clipboard::ShareSender shareSender();
    friend class ServerCertificates;
    friend class ServerChannels;
    friend class ServerPipeCommands;

    // Makes the input router, which starts its keyboard filter port; from then on the engine's
    // stop waits for its filter ports.
    void StartInputRouter();
    void FirstJob();
    void StopWaits(bool quit);
    // The helper pipe goes first; once it is at rest the service pipe follows.
    void BeginFinalStop() override;
    void checkSecureDesktop(platform::ui::Hwnd hwnd);
    void SecureDesktopLeftJob(int ticks);
    void OnRawInput(platform::ui::LParam handle);
    void RawMouseJob(const core::MOUSE_INPUT_DATA& record);
    void RawKeyboardJob(const core::KEYBOARD_INPUT_DATA& record);
    void MultimediaKeyRepeatJob();
    void onMountMessage(platform::ui::Hwnd hwnd, platform::ui::UINT message, platform::ui::LParam slot);
    void onFocusMessage(platform::ui::Hwnd hwnd, bool input_left, bool default_desktop);
    void ClearSlotJob(core::DeviceSlot slot, const std::string& host_name, bool start_flag);
    // A paired device's slot: its address data start empty, and the desktop program hears of it.
    void PostNewSlot(core::DeviceSlot slot);
    // Starts the mouse port for the first client and stops it after the last, which also hides
    // the arrow-key overlay.
    void followClientPositions(std::uint8_t before);
    // Every frame to a client PC is activity the mouse filter driver's idle watch must hear of.
    bool sendToSlot(int slot, core::ByteView frame, bool notify);
    // Positions whose slot has a bit in the slot mask.
    std::uint8_t positionsOf(std::uint8_t slot_mask) const;

    Velmar::Host::ServerConfig config_;
    std::unique_ptr<ServerChannels> channels_;
    std::unique_ptr<ServerPipeCommands> pipe_commands_;
    std::unique_ptr<ServerCertificates> certificates_;
    std::unique_ptr<Velmar::Http::ServerNetworkMonitor> monitor_;
    ServerPipeInputJobs input_jobs_{*this};
    Strand helper_strand_;
    std::shared_ptr<Velmar::Host::PipeChannel> helper_channel_;
    // The helper's media keys to a client PC; touched on io context A.
    NetworkMultimediaKeys helper_media_keys_{*this};
    std::unique_ptr<ServerHidOutput> hid_output_;
    std::shared_ptr<PairingPort> pairing_port_;
    std::unique_ptr<RfcommService> rfcomm_service_;
    std::shared_ptr<Velmar::Rfcomm::Server> rfcomm_server_;
    RouterOutputs router_outputs_;
    std::uint8_t hid_linked_slots_ = 0;
    std::atomic<std::uint8_t> session_linked_slots_{0};
    std::uint8_t control_linked_slots_ = 0;
    std::atomic<std::uint8_t> data_link_slots_{0};
    std::shared_ptr<KeyboardFilterPort> keyboard_port_;
    std::shared_ptr<MouseFilterPort> mouse_port_;
    std::shared_ptr<InputRouter> router_;
    std::uint8_t hid_linked_positions_ = 0;
    std::uint8_t control_linked_positions_ = 0;
    std::uint8_t edge_poll_mask_ = 0;
    std::uint8_t drag_edge_mask_ = 0;
    std::uint8_t korean_layout_ = 0;  // found before the input router is made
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
    // The smart devices' probes by slot; touched on the network strand.
    std::map<int, std::shared_ptr<Velmar::Server::AndroidMount>> android_mounts_;
    // 0 off, 1 waiting for the first repeat, 2 repeating.
    int multimedia_repeat_state_ = 0;
    std::atomic<std::uint16_t> repeated_multimedia_key_{0};
    platform::ui::Hwnd saved_focus_;
    bool window_holds_focus_ = false;
    bool window_thread_raised_ = false;
};

int RunServerEngine(Velmar::Host::RunContext& context);

}  // namespace Velmar::Kvm
