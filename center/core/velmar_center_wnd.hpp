#pragma once

#include "center/core/layout_view.hpp"
#include "center/core/pointing_program.hpp"
#include "core/bytes.hpp"
#include "platform/ui/controls/menu.hpp"
#include "platform/ui/controls/tray_icon.hpp"
#include "platform/ui/wnd.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Velmar::Http::Receiver {
class MirrorScreen;
}

namespace platform::ui {
class CDocTemplate;
}

namespace Velmar::Center {

class CAboutDlg;
class CArrowKeysAeroDlg;
class CArrowKeysDlg;
class CDropTargetWnd;
class CDragSourceWnd;
class CMMKeyInputDlg;
class CoreEngine;
enum class MMKeyPlacement : std::uint8_t;

// The class of the drop-target and drag-source windows, registered when the main window is created.
inline constexpr const wchar_t* kDragWindowClass = L"{CE6A872E-B181-4D2B-A93E-54C7E4C296D7}";
inline constexpr const wchar_t* kDropTargetTitle = L"{7FDDAD03-9047-4061-87C4-D275AC6CE55F}";
inline constexpr const wchar_t* kDragSourceTitle = L"{A5DD44C8-5A01-4D0E-9435-70F9C6152A6C}";
// no-activate, layered, accept-files, topmost
inline constexpr platform::ui::DWORD kHiddenWindowExStyle = 0x08080018;

// The paths of a DROPFILES block (offset of the list, point, fNC, fWide, then a wide list ended by
// an empty entry), or nothing when the block is not one: the list must start inside the block
// after its header, be wide, and end with its double NUL inside the block.
std::optional<std::vector<std::wstring>> ParseDropFiles(core::ByteView block);

// The desktop program's hidden main window: never shown, on the GUI thread, the one place where
// the service link's messages and records, and the engine program's window messages, reach the
// user interface. It owns itself: the object goes after the window's last message, and then the
// core engine forgets it.
class CVelmarCenterWnd : public platform::ui::CWnd {
public:
    explicit CVelmarCenterWnd(CoreEngine& engine);
    ~CVelmarCenterWnd() override;

    // The window of the registered main class, hidden with alpha 1. False when creation fails.
    bool CreateHidden();

    // Command 32775 (Exit): once; asks about autostart when the configuration says so.
    void ConfirmExit();
    void StopClipboardListener();
    void CreateDragWindows();
    void DestroyDragWindows();
    // The arrow-key overlay: command 0 shows it, 1 hides it, 2 highlights a position (0 left,
    // 1 right, 2 top, 3 bottom). Nothing when the overlay does not exist.
    void ShowArrowKeysOverlay(platform::ui::WParam command, std::uint8_t position);
    CArrowKeysDlg* arrowKeysOverlay() const { return arrow_keys_; }
    CArrowKeysAeroDlg* arrowKeysBackdrop() const { return arrow_keys_backdrop_; }
    // The multimedia-key window toggles: an open one is closed, otherwise it opens with the
    // position to preselect (255 for none) at that placement, topmost and active.
    void OpenMultimediaKeyInput(std::uint8_t position, MMKeyPlacement placement);
    CMMKeyInputDlg* multimediaKeyInput() const { return mm_keys_; }
    // The notification-area icon: added with the program's icon and name, then showing the state
    // of the mode and the links (UpdateTrayIcon changes it only when that state changed).
    void AddTrayIcon();
    void UpdateTrayIcon();
    // The tray state last shown, -1 for none.
    int trayState() const { return tray_state_; }

    // Command 32774, server mode only: the main frame shown, made the first time (it is then the
    // application's main window); false when it could not be made.
    bool OpenMainFrame();
    // The tray menus' commands that change the general settings; each sends only a change.
    void SetOperation(bool on);
    // 0 enabled, 1 disabled, 2 confirm on exit.
    void SetAutostartMode(std::uint8_t mode);
    void SwitchMode(std::uint8_t mode);
    // The known server at that place of the client menu becomes the engine program's server.
    void SelectTrayServer(std::size_t index);
    // The client menu's server list from the configuration image, with the names found for them.
    void RebuildServerNames();
    const std::vector<std::wstring>& serverNames() const { return server_names_; }
    std::uint64_t selectedServer() const { return selected_server_; }
    // The modal network settings dialog remembers itself here while it runs, with the server it
    // shows: a server list or a tray choice that makes another server current closes it, as does
    // leaving client mode. A stale handle (the dialog has ended) counts as no dialog.
    void setNetworkSettingsWindow(platform::ui::Hwnd dialog, std::uint64_t server);
    bool networkSettingsOpen() const;

    const std::string& htmlEventName() const { return html_event_name_; }
    const std::string& richTextEventName() const { return rtf_event_name_; }
    bool clipboardListening() const { return clipboard_listening_; }
    bool exiting() const { return exiting_; }
    bool quitRequested() const { return quit_requested_; }
    bool versionWarningShown() const { return version_warning_shown_; }
    platform::ui::Hwnd dropTargetWindow() const { return drop_target_; }
    platform::ui::Hwnd dragSourceWindow() const { return drag_source_; }
    // The drag-source window's object while the window exists.
    CDragSourceWnd* dragSource() const;
    // The last file list the engine program handed over for the clipboard.
    const std::vector<std::wstring>& clipboardFiles() const { return clipboard_files_; }

    // Registered by the start-up code before the window is made.
    static bool RegisterWindowClass();

    // ---- Input away and back, the clipboard's rich formats and file lists, peer drives ----
    // Capture states of WM_VELMAR_CAPTURE_STATE.
    static constexpr std::uint8_t kCaptureRemoteParked = 0;
    static constexpr std::uint8_t kCaptureLocal = 1;
    static constexpr std::uint8_t kCaptureRemoteKeepingCursor = 2;
    // SendClipboardFiles' results.
    static constexpr int kFilesLinkDown = -2;
    static constexpr int kFilesClipboardBusy = -1;
    static constexpr int kFilesNone = 0;
    static constexpr int kFilesHandled = 1;
    // Rich clipboard blocks of this size or more are not sent.
    static constexpr std::size_t kRichFormatLimit = 0x1000000;
    // A held clipboard is asked again five times, 100 ms apart.
    static constexpr int kClipboardRetries = 5;
    static constexpr unsigned kClipboardRetryMs = 100;
    static constexpr platform::ui::UINT_PTR kClipboardRetryTimer = 2;

    // The input is local (1), or away with the cursor parked under a 1 x 1 window at the point
    // (0) or kept where it is (2); in server mode the keyboard hook is registered while away.
    void SetCaptureState(std::uint8_t state, platform::ui::Point point);
    // Reads the clipboard's file list and hands it to the engine program when a peer can reach
    // its first file (kFiles* results).
    int SendClipboardFiles(bool requested, std::int32_t parameter);
    // Whether the drive letter is mapped to the share of a peer this PC may use.
    bool IsPeerShareDrive(wchar_t letter) const;
    // The label of a peer's mounted drive: the device's name, else "Velmar Drive".
    void SetDriveLabel(platform::ui::WParam slot, char letter);
    std::uint8_t captureState() const { return capture_state_; }
    bool cursorHidden() const { return cursor_hidden_; }
    bool hookRegistered() const { return hook_registered_; }
    const PointingProgram& pointingProgram() const { return pointing_program_; }
    int clipboardRetries() const { return clipboard_retries_; }
    bool clipboardRetryRunning() const { return clipboard_retry_running_; }

    // ---- The drop strip of files dragged to a peer ----
    // Where the first file of a DROPFILES block lies for the peers (kFilesInSharedFolder or
    // kFilesOnPeerDrive), nothing when no peer reaches it.
    std::optional<std::int32_t> PlaceOfFiles(core::ByteView drop_files) const;
    // The strip while it exists.
    CDropTargetWnd* dropStrip() const;

protected:
    DECLARE_MESSAGE_MAP()
    void PostNcDestroy() override;
    // The receiver's messages carry addresses in this process: from any other process (which may
    // send numbers-only messages to this window) they are answered 0 and not acted on.
    platform::ui::LResult WindowProc(platform::ui::UINT message, platform::ui::WParam wparam,
                                     platform::ui::LParam lparam) override;

private:
    int OnCreate(platform::ui::CreateStruct* create);
    void OnDestroy();
    platform::ui::BOOL OnCopyData(platform::ui::CWnd* sender, platform::ui::CopyDataStruct* data);
    platform::ui::BOOL OnQueryEndSession() { return 1; }

    platform::ui::LResult OnLinkState(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnRadioState(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnNetworkChanged(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnPairingStarted(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnPairingDone(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnSlotChanged(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnDeviceState(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnTargetChanged(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnArrowOverlay(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnShowMultimediaKeys(platform::ui::WParam wparam, platform::ui::LParam lparam);
    void OnMultimediaKeysCommand();
    void CloseMultimediaKeyInput();
    platform::ui::LResult OnVersionMismatch(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnBluetoothChanged(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnInstallProblem(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnIoStopped(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnServiceQuit(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnKeyEvent(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnDisplayChange(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnTaskbarCreated(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnWindowRequest(platform::ui::WParam wparam, platform::ui::LParam lparam);
    // A receiver session's mirroring window, made, started, stopped, paused and resumed for the
    // receiver's threads, which send these and wait; and which configured device a peer is.
    platform::ui::LResult OnClassifyPeer(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnMirrorCreate(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnMirrorStart(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnMirrorStop(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnMirrorDestroy(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnMirrorVideoStart(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnMirrorVideoStop(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnAudioStart(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnAudioStop(platform::ui::WParam wparam, platform::ui::LParam lparam);
    void OnExit() { ConfirmExit(); }
    void OnOpenMainFrame() { OpenMainFrame(); }
    void OnNetworkSettings();
    void OnAddServer();
    void OnAbout();
    void OnBluetoothDevices();
    void OnTimer(platform::ui::UINT_PTR id);
    platform::ui::LResult OnTrayNotify(platform::ui::WParam wparam, platform::ui::LParam lparam);
    void OnOperationEnabled();
    void OnOperationDisabled();
    void OnSwitchToClient();
    // The tray's operation choice and its switch to client mode wait while the layout view's
    // pairing wizard, or any modal dialog of the view or the frame, runs.
    bool OperationChoiceAllowed() const;
    bool ModeSwitchAllowed() const;
    void OnSwitchToServer();
    void OnAutostart(platform::ui::UINT id);
    void OnSelectServer(platform::ui::UINT id);
    // The menu of the current mode at the tray click point.
    void ShowTrayMenu();
    void ShowServerTrayMenu();
    void ShowClientTrayMenu();
    void TrackTrayMenu(platform::ui::HMenu menu);

    void OnStatusRecord(core::ByteView record);
    void OnDeviceInfoRecord(core::ByteView record);
    void OnServerListRecord(core::ByteView record);
    void OnFileListRecord(core::ByteView record);
    void OnSlotState(std::uint8_t slot, std::uint8_t state);
    // NIM_DELETE, and the icon last handed to the shell destroyed.
    void DeleteTrayIcon();
    // The sender of the message being handled is the engine program at the link's other end.
    bool fromEngineProgram() const;
    // WM_CLOSE to the network settings dialog when it shows another server than the selected one.
    void CloseNetworkSettingsOfOtherServer() const;
    std::wstring loadString(std::uint32_t id) const;
    bool serverMode() const;
    // The layout view, in server mode only.
    LayoutView* layoutView() const;
    // Stopped and gone, and no longer the window the pointer is in.
    void destroyScreen(Velmar::Http::Receiver::MirrorScreen& screen);
    void forwardTo(platform::ui::Hwnd window, platform::ui::UINT message, platform::ui::WParam wparam,
                   platform::ui::LParam lparam) const;

    // ---- Input away and back, the clipboard's rich formats and file lists, peer drives ----
    platform::ui::LResult OnCaptureState(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnSetCursor(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnClipboardUpdate(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnClipboardFormats(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnClipboardRichRequest(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnClipboardFilesRequest(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnDriveMounted(platform::ui::WParam wparam, platform::ui::LParam lparam);
    void OnClipboardRetryTimer();
    // Back to the local state: hook unregistered, window hidden, arrow shown.
    void ReleaseCapture();
    void StopClipboardRetry();
    void StopSwitchBackGuard();
    void PutFileListOnClipboard(core::ByteView record);
    // The drop strip, the pointing program and the windows that follow the input's target.
    void FollowTarget(std::uint8_t old_position, std::uint8_t position);
    void RestartIntelliPoint(std::uint8_t old_position, std::uint8_t position);
    void sendClipboardData(std::uint8_t type, core::ByteView payload) const;

    // ---- The drop strip of files dragged to a peer ----
    platform::ui::LResult OnDropTarget(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnDropTargetReset(platform::ui::WParam wparam, platform::ui::LParam lparam);
    void OnDragReportRecord(core::ByteView record);

    // ---- The drag that goes on at this PC ----
    platform::ui::LResult OnDragSourceEnd(platform::ui::WParam wparam, platform::ui::LParam lparam);
    platform::ui::LResult OnDragSourceReset(platform::ui::WParam wparam, platform::ui::LParam lparam);
    void OnDragDataRecord(core::ByteView record);
    void CreateDragSource();
    // The drag source ends its drag and goes once nothing runs in it any more; this window
    // forgets it at once.
    void DestroyDragSource();

    std::uint8_t capture_state_ = kCaptureLocal;
    bool cursor_hidden_ = false;
    bool hook_registered_ = false;
    PointingProgram pointing_program_;
    bool clipboard_retry_running_ = false;
    int clipboard_retries_ = 0;
    std::int32_t clipboard_request_ = -1;
    bool file_request_pending_ = false;
    bool files_offered_ = false;

    CoreEngine& engine_;
    platform::ui::Hwnd drop_target_;
    platform::ui::Hwnd drag_source_;
    std::vector<std::wstring> clipboard_files_;
    std::string html_event_name_;
    std::string rtf_event_name_;
    platform::ui::NotifyIconData tray_data_{};
    int tray_state_ = -1;
    std::vector<std::uint64_t> server_addresses_;
    std::vector<std::wstring> server_names_;
    std::uint64_t selected_server_ = 0;
    platform::ui::Point tray_click_point_;
    // Timers 1 (a single click waits for a double click) and 3 (input was just sent back) run.
    bool click_timer_running_ = false;
    bool switch_back_timer_running_ = false;
    // A server name could not be found: the names are looked up again when the menu opens.
    bool server_names_stale_ = true;
    bool double_click_seen_ = false;
    // Both live from OnCreate until the window goes; each clears its pointer when it is deleted.
    CArrowKeysAeroDlg* arrow_keys_backdrop_ = nullptr;
    CArrowKeysDlg* arrow_keys_ = nullptr;
    // The multimedia-key window while it is open; it clears the pointer when it is deleted.
    CMMKeyInputDlg* mm_keys_ = nullptr;
    // The main frame's template, made the first time the frame opens; the application owns it.
    platform::ui::CDocTemplate* main_frame_template_ = nullptr;
    // Set while the modal About dialog runs.
    CAboutDlg* about_dialog_ = nullptr;
    // The network settings dialog while it runs, and the server it was opened for.
    platform::ui::Hwnd network_settings_;
    std::uint64_t network_settings_server_ = 0;
    // Registered as a clipboard format listener while the engine program's link is up.
    bool clipboard_listening_ = false;
    bool version_warning_shown_ = false;
    bool quit_requested_ = false;
    bool exiting_ = false;
    // WM_DESTROY was handled: the tray is no longer touched.
    bool destroyed_ = false;
};

}  // namespace Velmar::Center
