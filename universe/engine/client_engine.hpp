#pragma once

#include "universe/engine/client_bluetooth.hpp"
#include "universe/engine/client_transport.hpp"
#include "universe/engine/engine.hpp"
#include "universe/engine/input/client_input.hpp"
#include "universe/engine/known_servers.hpp"
#include "universe/engine/pipe_commands.hpp"
#include "universe/host/config_files.hpp"
#include "universe/share/clipboard/share_file_lists.hpp"
#include "universe/transport/link/peer_link.hpp"
#include "universe/transport/link/peer_link_engine.hpp"
#include "universe/transport/network/client_network_monitor.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Velmar::Kvm {

class PeerDriveMounter;

// The engine of MODE_CLIENT: this PC receives input from a server PC over its peer link, serves
// the service pipe, serves its Home folder to that server, and reports its link and focus to the
// desktop program. Its network monitor starts and stops the link and the HTTPS server.
class ClientEngine final : public Engine,
                           public Velmar::Http::PeerLinkEngine,
                           public ClientInputPort,
                           public Velmar::Http::ClientMonitorEngine,
                           public Velmar::Clipboard::ShareFileLists,
                           private KnownServerLinks {
public:
    // The slot parameter of this PC's own link in PIPE_EVT_DEVICE_STATE.
    static constexpr std::uint8_t kServerLinkSlot = 6;
    static constexpr std::uint8_t kNoPosition = 255;
    // Which link carries the input while it is here.
    static constexpr std::uint8_t kNoFocus = 0, kBluetoothFocus = 1, kNetworkFocus = 2;

    // The window's timers: the mount retry of the server's share, and while local input is
    // watched, the look whether the secure desktop took the input.
    static constexpr std::uintptr_t kMountRetryTimer = 10, kSecureDesktopTimer = 11;
    static constexpr unsigned kMountRetryMs = 3000, kSecureDesktopPeriodMs = 500;

    explicit ClientEngine(Velmar::Host::RunContext& context, ClientInput::Options input_options = {});
    ~ClientEngine();

    int Start();
    void Stop();
    void StartWaits();

    platform::ui::LResult WindowProc(platform::ui::Hwnd hwnd, platform::ui::UINT message, platform::ui::WParam wparam,
                                     platform::ui::LParam lparam);
    // The share mounting that the window's mount retry calls; null skips it.
    void attachPeerDrives(PeerDriveMounter* drives) { drives_ = drives; }
    // Another translation of clipboard file lists to share paths than the engine's own; set
    // before Start.
    void attachShareFileLists(Velmar::Clipboard::ShareFileLists* lists) { share_file_lists_ = lists; }
    // ShareFileLists: this PC's files under its name on its own share, those of the server's
    // share under theirs.
    std::optional<core::Bytes> ToShareFileList(core::ByteView block, std::uint8_t server_index) override;
    void SendDroppedFilesToPeer(core::ByteView data) override;
    // Whether raw input came from a Bluetooth HID device, whose check then runs on io context A
    // (the server's own keyboard and mouse reports keep the cursor parked).
    bool IdentifyBluetoothHidDevice(std::int64_t raw_input_handle);
    // The Bluetooth address under a BTHENUM instance key; zero when none is found.
    core::RadioAddress FindBthEnumAddress(const std::string& key_path) const;
    const std::shared_ptr<ClientInput>& input() const { return input_; }
    // Work of the desktop program's commands for the input object; from any thread, run on io
    // context A.
    void PostInputJob(std::function<void(ClientInput&)> job);
    bool rawInputRegistered() const { return raw_input_registered_.load(); }

    // A transport's link bit (2 Bluetooth session, 4 control channel, 8 data channel) went up or
    // down; from any thread. OnLinkState is its job on io context A.
    void PostLinkStateChange(std::uint8_t bit, bool up, std::uint8_t extra);
    void OnLinkState(std::uint8_t bit, bool up, std::uint8_t extra);
    // After the desktop program's hello: server list, link flags and position.
    void ReportClientState();
    // The current server, then the known ones, six bytes each.
    void ReportServerList(std::uint8_t parameter);
    // PIPE_CMD_SELECT_SERVER: from any thread, run on io context A.
    void PostSelectServer(const core::RadioAddress& server);
    // From Start on.
    const KnownServers& knownServers() const { return *known_servers_; }

    // Frames of this PC to its server on the control channel; false while it is down. Never
    // waits for the link.
    bool SendClipboardClaimToServer(std::uint8_t claim, core::ByteView payload);

    std::uint8_t position() const { return position_.load(); }
    // From Start on.
    Velmar::Http::ClientNetworkMonitor& monitor() { return *monitor_; }
    ClientTransport& transport() { return *transport_; }
    // The Bluetooth session's address and certificate exchange; none before the engine's start
    // made the session or after its stop.
    ClientSessionJobs* sessionExchange();
    // The Korean keyboard layout the start found (CheckKoreanKeyboardLayout).
    std::uint8_t koreanLayoutKind() const { return korean_layout_; }

    // ClientMonitorEngine, on the network strand.
    bool operationEnabled() const override { return config_.operation_enabled.load(); }
    bool radioKnown() const override { return !core::isZero(config_.general.radio); }
    std::uint16_t configuredPort() const override { return config_.general.port; }
    void setConfiguredPort(std::uint16_t port) override { config_.general.port = port; }
    core::KnownServerRecord& serverRecord(std::size_t index) override { return config_.known_server_records.at(index); }
    void PostServerRecordWrite(std::size_t index, const core::KnownServerRecord& record) override;
    void setServerFlags(std::uint8_t option) override { server_flags_.exchange(option); }
    CertificateCheck CheckCertificates(const core::RadioAddress& server, std::size_t index) override;
    // Logged until this PC sends its records over the Bluetooth session.
    void SendDeviceRecord(std::size_t index) override;
    // The engine's end: the Bluetooth client's final disable, which ends the run once it is idle.
    void StopBluetoothClient() override;
    void SendUnmapDrive() override;
    void SendMapHostRequest() override;
    void SendNetworkChanged() override;

    // ClientInputPort
    platform::Desktop& desktop() override { return *context_.desktop; }
    platform::ui::Hwnd engineWindow() const override { return Engine::engineWindow(); }
    bool sendPipeEvent(std::uint8_t code, std::uint8_t parameter, core::ByteView payload) override;
    bool SendChannelBytes(core::ByteView bytes) override;
    bool SendRfcommFrame(core::ByteView bytes) override;
    std::uint8_t focus() const override { return focus_.load(); }
    void setFocus(std::uint8_t focus) override { focus_.exchange(focus); }
    std::uint8_t linkFlags() const override { return link_flags_.load(); }
    std::uint8_t serverFlags() const override { return server_flags_.load(); }
    bool edgeReturnAllowed() const override { return edge_return_allowed_.load(); }
    bool serverMouseMarked() const override { return server_mouse_mark_.load() != 0; }
    // The extra byte of the control channel's last report: this PC's index under its server.
    std::uint8_t controlChannelByte() const override { return control_channel_byte_.load(); }
    bool hasConsoleUserToken() const override { return Engine::hasConsoleUserToken(); }
    bool stopping() const override { return Engine::stopping(); }
    void injectPrimaryButton(bool press, std::optional<platform::Point> point) override {
        InjectMouseButton(press, point);
    }
    void injectSecondaryClick() override { InjectSecondaryClick(); }
    std::uint8_t mouseButtonState() const override { return GetMouseButtonState(); }
    bool buttonsSwapped() const override { return buttons_swapped_.load(); }

    core::RadioAddress radioAddress() const override { return config_.general.radio; }
    void onHello() override;
    void dispatchPipeCommand(const core::ParsedPipeFrame& frame) override {
        if (!dispatchHostCommand(frame, config_)) DispatchClientPipeCommand(*this, frame);
    }
    void cancelRichTextExchange() override {}
    // Gives back the claim whose content the desktop program can no longer send.
    void onPipeConnectionClosed(bool rich_text_was_outstanding, bool file_list_was_requested) override;
    // After the final stop of the pipe the monitor stops the link and the HTTPS server for good.
    void onPipeIdle(bool stop_requested) override;

    // PeerLinkEngine
    void PostPeerLinkState(std::uint8_t bit, bool up, std::uint8_t extra) override;
    std::shared_ptr<Velmar::Http::InputInjector> CreateInputInjector(
        asio::any_io_executor executor, std::shared_ptr<platform::Event> indicator_event) override;
    void PostFocusIn(std::uint8_t flags, std::uint16_t coordinate, std::function<void()> placed) override;
    void PostFocusOut(bool drag) override;
    void PostSwitchAck() override;
    void PostReleaseInput() override;
    void ClearServerMouseMark() override { server_mouse_mark_.exchange(0); }
    void PostFileDrop(core::Bytes&& payload) override;
    void PostDragEnd() override;
    void PostPeerDragReport(core::Bytes&& payload) override;
    void PostPositionReport(core::Bytes&& payload) override;
    void DeliverClipboardData(std::uint16_t code, core::Bytes&& payload) override;
    void ApplyPeerClipboardFiles(std::uint32_t index, core::Bytes&& payload) override;
    void OnPeerCaVerified(const std::string& peer_id, const std::string& serial) override;
    void OnClipboardClaimResult(std::uint8_t granted) override;
    std::optional<std::uint16_t> ShareMappingPort() const override;
    bool SetServerHostsEntry(const std::string& host_name, const std::string& address) override;
    void RequestServerDriveMount(std::uint16_t port, const core::RadioAddress& server) override;
    void UnmountServerDrive() override;

    // ClipboardPeers: this PC claims the clipboard from its server and sends on its data channel.
    bool sharingEnabled() const override;
    bool canShare(Velmar::Clipboard::ClipboardKind kind) const override;
    // The kept copy of a client PC travels only over the Bluetooth session.
    void keepText(core::ByteView text) override;
    void clearKeptText() override;
    bool sendData(std::uint8_t type, core::ByteView payload) override;
    // The ownership is the server's.
    bool clipboardOwned() const override { return false; }
    bool takeOwnership() override { return false; }
    void startContent(Velmar::Clipboard::ClipboardKind) override {}
    void releaseOwnership() override {}
    bool sendClaim(Velmar::Clipboard::ClipboardKind kind, core::ByteView text) override;
    // The desktop program's clipboard commands: its file list on offer, and the formats it sends.
    void OfferClipboardFiles();
    void OnPipeClipboardData(std::uint8_t type, core::ByteView payload);
    // The desktop program's file list for the server, on the network strand: its share paths and
    // the end of the content go on the data channel, then the file-list claim is given back.
    void SendClipboardFilesJob(const core::Bytes& block);

protected:
    // The known servers follow the radio's pairings, the Bluetooth client the radio.
    void OnPairingKeysChanged() override;
    void OnRadioPresenceChanged(bool present) override;
    void PostPortChange(std::uint16_t port) override;
    void OnOperationSwitched(bool on) override;
    void OnInterfaceChange(const platform::NetChange& change) override;

private:
    // Names this PC's files, and those on its server's share, on the shares; this PC's own name
    // is the one it has under the server of the index.
    Velmar::Clipboard::ShareSender shareSender(std::uint8_t server_index) const;
    friend class ClientTransport;
    friend class ClientBluetooth;

    // Runs the job on io context A unless the engine has stopped by then.
    template <class Job>
    void postJob(Job job);
    void FirstJob();
    // The radio's pairings, when the Bluetooth service runs and the radio is there to ask.
    std::optional<PairedDevices> ReadPairings() const;

    // KnownServerLinks, on io context A and the network and file strands.
    void StopServerLinks() override;
    void SelectServerLinks(const core::RadioAddress& server, bool connect) override;
    void RestartBluetoothClient() override;
    void EnableBluetoothIncoming() override;
    void RemoveServerCertificates(const core::RadioAddress& server, std::size_t index) override;
    void RemoveHostsEntry(const std::string& host_name) override;
    void ReportServerList(const core::RadioAddress& current, const std::vector<core::RadioAddress>& list) override;
    void sendPipe(std::uint8_t code, std::uint8_t parameter, const std::uint8_t* data, std::size_t length);
    void EndFocus();
    // The focus ends when the link of that kind carries it.
    void EndFocusOf(std::uint8_t focus);
    // The input went back to the server by its choice (with a drag handed over to it).
    void LeaveFocus(bool drag);
    // The index of the current server's record, which its certificates, this PC's host name
    // under it and the peer link go by; 0 while no record holds it.
    std::uint8_t currentServerIndex() const;

    // The window half; on the window thread.
    void OnRawInput(platform::ui::LParam handle);
    void OnWatchLocalInput(platform::ui::Hwnd hwnd, bool watch);
    void OnMountMessage(platform::ui::Hwnd hwnd, bool mount);
    void CheckSecureDesktop(platform::ui::Hwnd hwnd);
    void RemoveRawInputSinks(platform::ui::Hwnd hwnd);
    bool secureDesktopHasInput() const;
    // Window work for the input object, run at once on io context A or posted there.
    template <class Job>
    void dispatchToInput(Job job);

    Velmar::Host::ClientConfig config_;
    ClientInput::Options input_options_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::unique_ptr<Velmar::Http::PeerLink> peer_link_;
    std::unique_ptr<ClientTransport> transport_;
    std::unique_ptr<Velmar::Http::ClientNetworkMonitor> monitor_;
    std::unique_ptr<ClientBluetooth> bluetooth_;
    std::unique_ptr<KnownServers> known_servers_;
    std::uint8_t korean_layout_ = 0;
    std::shared_ptr<ClientInput> input_;
    PeerDriveMounter* drives_ = nullptr;
    Velmar::Clipboard::ShareFileLists* share_file_lists_ = this;
    std::atomic<std::uint8_t> link_flags_{0};
    std::atomic<std::uint8_t> focus_{kNoFocus};
    std::atomic<std::uint8_t> position_{kNoPosition};
    std::atomic<std::uint8_t> server_mouse_mark_{0};
    std::atomic<std::uint8_t> control_channel_byte_{Velmar::Http::kNoChannelByte};
    // The selected server's option byte, copied from its record when the server is selected.
    std::atomic<std::uint8_t> server_flags_{0};
    std::atomic<bool> edge_return_allowed_{false};
    // Window thread only, but read by tests.
    std::atomic<bool> raw_input_registered_{false};
    bool mount_retry_armed_ = false;
    // A claim went to the server and its answer has not come.
    std::atomic<bool> claim_pending_{false};
};

int RunClientEngine(Velmar::Host::RunContext& context);

}  // namespace Velmar::Kvm
