#pragma once

#include "core/device.hpp"
#include "core/settings_records.hpp"
#include "platform/desktop.hpp"
#include "platform/net_info.hpp"
#include "platform/os.hpp"
#include "platform/sessions.hpp"
#include "platform/ui/types.hpp"
#include "universe/host/config_files.hpp"
#include "universe/host/service_pipe_server.hpp"
#include "universe/host/worker.hpp"
#include "universe/engine/hid/registry_key_watch.hpp"
#include "universe/engine/input/class_filters.hpp"
#include "universe/share/clipboard/clipboard_sync.hpp"
#include "universe/share/clipboard/share_paths.hpp"
#include "universe/share/drives/peer_drives.hpp"
#include "universe/share/webdav/drive_mount_records.hpp"
#include "universe/share/webdav/shared_folders.hpp"

#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace Velmar::Kvm {

// What both engines share: the host's contexts and events of this run, eight strands on io
// context B, the console user's token, the service pipe, the clipboard work of the engine window
// and the one-time UUID string. An engine lives in its run function's frame for exactly one run
// (see RunEngine below).
class Engine : public Velmar::Host::ServicePipeEngine, public Velmar::Clipboard::ClipboardPeers {
public:
    using Strand = asio::strand<asio::any_io_executor>;
    static constexpr std::size_t kStrandCount = 8;
    // The strands by what they carry.
    static constexpr std::size_t kPipeStrand = 0;
    static constexpr std::size_t kFileStrand = 1;
    static constexpr std::size_t kCertificateStrand = 2;
    static constexpr std::size_t kNetworkStrand = 3;
    static constexpr std::size_t kTimerStrand = 5;
    static constexpr std::size_t kUuidStrand = 7;

    Engine(Velmar::Host::RunContext& context, core::OperatingMode mode);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Velmar::Host::RunContext& context() const { return context_; }
    const Strand& strand(std::size_t index) const { return strands_[index]; }
    asio::any_io_executor contextA() const { return context_.context_a->get_executor(); }
    Velmar::Host::HostHandleTable& handles() const { return *context_.table; }

    // Exactly one end-of-run event acts: true for the first caller only.
    bool beginStopping();
    bool stopping() const { return stopping_.load(); }

    // Asks the worker loop for a restart (a changed radio, a new mode), on io context A.
    void SignalEngineRestart();

    // The Bluetooth stack's two registry watches, on io context A from the run's start to its end:
    // the radio's pairing keys and the Bluetooth enumerator (the radio coming, going or changing);
    // then the driver-state watch: the three filters' class keys and the drivers folder, each
    // checked at the start and after each change. A class key or folder that cannot be watched
    // drops out alone, without retries.
    void StartRegistryWatches();
    void StopRegistryWatches();
    // PIPE_EVT_INSTALL_PROBLEM: 1 a filter's image is missing, 0 its service is not installed.
    void SendInstallProblem(std::uint8_t parameter);
    // A pass of the enumerator watch: another radio restarts the engine and ends the watch (false);
    // the radio coming or going is told to the engine of the mode.
    bool WatchBthEnum();

    std::optional<platform::sessions::Token> consoleUserToken() const;
    // The folders the user shares below the Home folder; rebuilt from the pipe, read by the
    // HTTPS server's connections.
    Velmar::Http::SharedFolders& sharedFolders() { return shared_folders_; }
    // The peers' shares this PC mounts: six records in server mode, one in client mode.
    Velmar::Http::DriveMountRecords& driveMounts() { return drive_mounts_; }

    // The parts of the service pipe's view that both engines answer alike.
    core::OperatingMode mode() const override { return mode_; }
    std::string htmlEventName() const override { return context_.html_event_name; }
    std::string richTextEventName() const override { return context_.rich_text_event_name; }
    bool hasConsoleUserToken() const override;
    void setConsoleUserToken(std::optional<platform::sessions::Token> token) override;

    // Input injected with the system's tags (INJECTED_KEY_TAG, INJECTED_INPUT_TAG); each returns
    // how many events the desktop took.
    std::uint32_t InjectEscapeKey();
    // The primary button (the right one while the buttons are swapped); a press may also move the
    // cursor to a point of the virtual screen.
    std::uint32_t InjectMouseButton(bool press, std::optional<platform::Point> point = std::nullopt);
    std::uint32_t InjectSecondaryClick();
    // Bit 0 left, 1 right, 2 middle, 3 X1, 4 X2.
    std::uint8_t GetMouseButtonState() const;
    platform::Point GetInputDesktopCursor() const;
    void setButtonsSwapped(bool swapped) { buttons_swapped_ = swapped; }

    // The hidden engine window on its own thread: false when it could not be made.
    bool StartClipboardListener();
    platform::ui::Hwnd engineWindow() const { return platform::ui::Hwnd{engine_window_.load()}; }
    // 0 until the window thread runs.
    platform::os::ThreadId windowThreadId() const { return window_thread_id_.load(); }
    // Clears the window handle and asks the window to close; its thread then ends.
    void closeEngineWindow();
    // The window procedure of the mode, for the messages the engine window passes on.
    platform::ui::LResult forwardWindowMessage(platform::ui::Hwnd hwnd, platform::ui::UINT message,
                                               platform::ui::WParam wparam, platform::ui::LParam lparam);

    // The engine window's clipboard work; peers' formats reach the window through deliver.
    Velmar::Clipboard::ClipboardSync& clipboard() { return clipboard_; }
    // What goes after the control frame's head for the desktop program's drop: the report and
    // the list's share paths, the report and the data as they are, or the report alone when
    // nothing follows it; nothing when the data cannot go.
    static std::optional<core::Bytes> DropPayload(core::ByteView data, const Velmar::Clipboard::ShareSender& sender);
    // A peer's share-path list as the desktop program takes it: the wide file-list record of the
    // paths this PC can open, at most `max_size` bytes; nothing when the list is refused.
    // `own_host_name` is a client PC's own name under the server the list came from.
    std::optional<core::Bytes> LocalFileListRecord(core::ByteView list, const std::string& own_host_name,
                                                   std::size_t max_size);
    // A peer's clipboard file list, to the desktop program after the clipboard content before it.
    void ApplySharePathList(core::ByteView list, const std::string& own_host_name);
    // A peer's drop (its drag report, then a share-path list) to the desktop program as
    // PIPE_EVT_DRAG_DATA with the report and the record; false when refused or not sent.
    bool ForwardPeerDroppedFiles(core::ByteView payload, const std::string& own_host_name);
    // The desktop program's drop at the screen edge (its drag report, then its data) to the peer
    // the report names; when nothing could be sent the drag is cancelled, when nothing was
    // dropped it ends. On the pipe's strand.
    virtual void SendDroppedFilesToPeer(core::ByteView data) = 0;
    // ClipboardPeers: what both engines answer alike.
    bool isServer() const override { return mode_ == core::OperatingMode::MODE_SERVER; }
    Velmar::Clipboard::DesktopFormats queryDesktopFormats() override;
    bool requestRichFormats() override;

    // A UUID text that no other caller gets, prepared on the UUID strand; empty when the system's
    // random source failed (or before the run prepared the first). Never call it on that strand.
    std::string WaitForSessionUuid();

protected:
    // Waits on the exit, stop and restart events; the first to complete calls stop_waits with
    // quit set for the exit event.
    void startEndOfRunWaits(std::function<void(bool quit)> stop_waits);
    void cancelEndOfRunWaits();
    // Keeps io context A running until the last sub-object has stopped and set EngineFinishedEvent.
    void waitForEngineFinished();
    void setEngineFinished();

    // Creates the service pipe server on the pipe strand (not yet started).
    void createPipeServer();
    // The first job's radio check: a present radio whose non-zero address differs from the stored
    // one asks for a restart, so the configuration of the new radio is read. True when it did.
    bool restartForChangedRadio(const core::RadioAddress& stored_radio);
    // The end of a run, once: cancel the waits, keep context A alive until the sub-objects have
    // stopped, hand the exit to the worker, stop the pipe. False when another event came first.
    bool stopWaitsCommon(bool quit);
    // The first step of the stop chain: the final stop of the pipes, the service pipe last.
    virtual void BeginFinalStop();

    // The commands both engines act on alike; false for a command of the engine's own.
    bool dispatchHostCommand(const core::ParsedPipeFrame& frame, Velmar::Host::EngineConfig& config);
    // A new general settings record: stored in Velmar.Cfg on the file strand; a new mode restarts
    // the worker's loop with the engine of that mode; the operation switch is kept.
    void ApplyGeneralSettings(const core::GeneralSettingsRecord& record, Velmar::Host::EngineConfig& config);
    // PIPE_CMD_REINSTALL_DRIVER, on io context A: 0 switches the HID emulation off, 1 off and on
    // again; other values do nothing.
    void ReinstallHidEmulation(Velmar::Host::EngineConfig& config, std::uint8_t param);
    // The HID emulation's records off, and unless off_only on again; the registered flag of the
    // hotkey block follows and is written to Velmar.Cfg. False, with the flag kept, when the
    // records could not be switched on.
    bool SetBluetoothHidEmulation(Velmar::Host::EngineConfig& config, bool off_only);

    void WatchDriverState();
    void WatchDriverFolder();

    // The strand-7 job of the run's start: the first one-time UUID string.
    void PrepareSessionUuid();

    // Makes the mounting of peers' shares as the console user's drives, below the root, with the
    // pair the peers' side accepts; before the engine window starts.
    PeerDrives& StartPeerDrives(const Velmar::Http::DigestCredential& pair, std::function<bool(int slot)> drive_sharing);
    PeerDrives* peerDrives() { return peer_drives_.get(); }

    // The radio's pairing keys changed (also once as the watch starts).
    virtual void OnPairingKeysChanged() = 0;
    // The configured radio came back or went away.
    virtual void OnRadioPresenceChanged(bool present) = 0;

    // The general settings' parts the network monitor of the mode takes: a port to compare with
    // the configured one, on the network strand, and a new state of the operation switch.
    virtual void PostPortChange(std::uint16_t port) = 0;
    virtual void OnOperationSwitched(bool on) = 0;
    // Adapter changes, on the network strand, from the engine window's creation to the engine's stop.
    virtual void OnInterfaceChange(const platform::NetChange& change) = 0;
    void subscribeInterfaceChanges();
    // At the end of the run: a pending read of adapter changes would keep context B running.
    void unsubscribeInterfaceChanges();

    Velmar::Host::RunContext& context_;
    core::OperatingMode mode_;
    std::atomic<bool> stopping_{false};
    // The configured radio is there: the radio watch's thread writes it, io context A reads it.
    std::atomic<bool> radio_present_{false};
    std::array<Strand, kStrandCount> strands_;
    std::shared_ptr<RegistryKeyWatch> keys_watch_;
    std::shared_ptr<RegistryKeyWatch> bth_enum_watch_;
    // The driver-state watch, on io context A.
    DriverInstallState driver_install_;
    std::array<std::unique_ptr<platform::EventWaiter>, kClassFilters.size()> class_waiters_;
    std::array<std::shared_ptr<RegistryKeyWatch>, kClassFilters.size()> class_watches_;
    std::unique_ptr<platform::EventWaiter> folder_waiter_;
    std::unique_ptr<platform::RegistryNotification> folder_notification_;
    mutable std::mutex token_mutex_;
    std::optional<platform::sessions::Token> console_user_token_;
    Velmar::Http::SharedFolders shared_folders_;
    Velmar::Http::DriveMountRecords drive_mounts_;
    std::unique_ptr<platform::DriveMounter> drive_mounter_;
    std::unique_ptr<PeerDrives> peer_drives_;  // uses the two above
    std::shared_ptr<Velmar::Host::ServicePipeServer> pipe_server_;
    std::string session_uuid_;  // touched on the UUID strand only
    std::atomic<bool> buttons_swapped_{false};
    std::thread window_thread_;
    std::atomic<platform::os::ThreadId> window_thread_id_{0};
    std::atomic<std::uint32_t> engine_window_{0};
    std::atomic<bool> window_created_{false};
    std::unique_ptr<platform::NetSubscription> interface_changes_;
    Velmar::Clipboard::ClipboardSync clipboard_{*this, {}};

    void EngineWindowThread();
    // Runs on the window thread before each message is dispatched.
    void beforeWindowMessage();
    void joinEngineWindowThread();

    template <class DerivedEngine>
    friend int RunEngine(Velmar::Host::RunContext& context);
};

// Runs the context until it has no more work; a handler that throws is logged and the loop goes
// on, so one bad job does not take an engine thread down.
void RunContextAgainAfterException(asio::io_context& context, const char* name);

namespace detail {
void WipeHomeFolder(const std::filesystem::path& home);
void ArmEngineTimer(Engine& engine);
void CancelEngineTimer(Engine& engine);
void StartIoThreads(Engine& engine);
void JoinIoThreads(Engine& engine);
}  // namespace detail

// The common course of a run: build the engine, empty the Home folder, Start, wait for the end of
// the run while both contexts work, Stop, and hand back the RestartWord. DerivedEngine provides
// Start() -> int, Stop(), StartWaits().
template <class DerivedEngine>
int RunEngine(Velmar::Host::RunContext& context) {
    DerivedEngine engine(context);
    detail::WipeHomeFolder(context.home);
    if (engine.Start() == 0) {
        engine.StartWaits();
        engine.StartRegistryWatches();
        detail::ArmEngineTimer(engine);
        asio::post(engine.strand(Engine::kUuidStrand), [&engine] { engine.PrepareSessionUuid(); });
        detail::StartIoThreads(engine);
        RunContextAgainAfterException(*context.context_a, "context A");
        engine.unsubscribeInterfaceChanges();
        detail::CancelEngineTimer(engine);
        detail::JoinIoThreads(engine);
    }
    detail::WipeHomeFolder(context.home);
    engine.Stop();
    return context.restart_word->load();
}

}  // namespace Velmar::Kvm
