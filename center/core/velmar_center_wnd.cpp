#include "center/core/velmar_center_wnd.hpp"

#include "center/core/about_dlg.hpp"
#include "center/core/arrow_keys_aero_dlg.hpp"
#include "center/core/arrow_keys_dlg.hpp"
#include "center/core/core_engine.hpp"
#include "center/core/drag_source_wnd.hpp"
#include "center/core/drop_target_wnd.hpp"
#include "center/core/foreground_full_screen.hpp"
#include "center/core/messages.hpp"
#include "center/core/mm_key_input_dlg.hpp"
#include "center/core/peer_class.hpp"
#include "center/core/tray_state.hpp"
#include "center/receiver/player/mirror_screen.hpp"
#include "center/receiver/receiver_messages.hpp"
#include "center/receiver/receiver_session.hpp"
#include "center/ui/resource.h"
#include "core/log.hpp"
#include "core/pipe_frame.hpp"
#include "platform/process.hpp"
#include "platform/ui/clipboard.hpp"
#include "platform/ui/document.hpp"
#include "platform/ui/win_app.hpp"
#include "platform/ui/drop_files.hpp"
#include "platform/ui/wide_text.hpp"
#include "platform/ui/window_system.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>

namespace Velmar::Center {
namespace {

using namespace platform::ui;

constexpr const char* kVelmarCenterWndArea = "window";
// The tray menus' commands.
constexpr UINT kOpenCommand = 32774;
constexpr UINT kExitCommand = 32775;
constexpr UINT kMultimediaKeysCommand = 32777;
constexpr UINT kOperationOnCommand = 32818;
constexpr UINT kOperationOffCommand = 32819;
constexpr UINT kSwitchToClientCommand = 32862;
constexpr UINT kSwitchToServerCommand = 32864;
constexpr UINT kAboutCommand = 32875;
constexpr UINT kNoServersCommand = 32889;
constexpr UINT kFirstServerCommand = 32890;
constexpr UINT kLastServerCommand = 32899;
constexpr UINT kAddServerCommand = 32901;
constexpr UINT kBluetoothDevicesCommand = 32902;
constexpr UINT kAutostartEnabledCommand = 32927;  // then disabled, then confirm on exit
constexpr UINT kAutostartConfirmCommand = 32929;
constexpr UINT kNetworkSettingsCommand = 32931;
constexpr UINT kGrayed = MF_GRAYED | MF_DISABLED;
constexpr UINT TPM_LEFTBUTTON = 0x0000;
// The window's timers: a single click on the tray icon waits for a possible double click; after a
// click that sent the input back, single clicks open nothing for a while.
constexpr UINT_PTR kClickTimer = 1;
constexpr UINT_PTR kSwitchBackTimer = 3;
constexpr unsigned kSwitchBackGuardMs = 1500;
constexpr int kWindowBackground = 6;  // COLOR_WINDOW + 1
constexpr std::uint8_t kUnassigned = static_cast<std::uint8_t>(core::DevicePosition::unassigned);
constexpr std::size_t kEventNameChars = 39;  // of the 40 bytes, one is always the NUL
// WM_VELMAR_ARROW_OVERLAY's commands.
constexpr WParam kOverlayShow = 0;
constexpr WParam kOverlayHide = 1;
constexpr WParam kOverlayHighlight = 2;

constexpr UINT kTrayIconFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;

// RegisterWindowMessageW("TaskbarCreated"), registered when the main window is created; the
// message map reads it from here.
UINT g_taskbar_created = 0;

std::string eventName(core::ByteView record, std::size_t offset) {
    const auto* begin = reinterpret_cast<const char*>(record.data() + offset);
    const auto* end = std::find(begin, begin + kEventNameChars, '\0');
    return std::string(begin, end);
}

}  // namespace

std::optional<std::vector<std::wstring>> ParseDropFiles(core::ByteView block) {
    // The engine program only ever sends the wide form; anything else did not come from it.
    if (block.size() < platform::ui::kDropFilesHeaderSize ||
        core::loadLe32(block.data() + platform::ui::kDropFilesWideOffset) == 0)
        return std::nullopt;
    auto files = platform::ui::readDropFiles(block);
    if (!files) return std::nullopt;
    return std::move(files->paths);
}

BEGIN_MESSAGE_MAP(CVelmarCenterWnd, CWnd)
    ON_WM_CREATE()
    ON_WM_DESTROY()
    ON_WM_COPYDATA()
    ON_WM_QUERYENDSESSION()
    ON_COMMAND(kExitCommand, &CVelmarCenterWnd::OnExit)
    ON_COMMAND(kOpenCommand, &CVelmarCenterWnd::OnOpenMainFrame)
    ON_COMMAND(kNetworkSettingsCommand, &CVelmarCenterWnd::OnNetworkSettings)
    ON_COMMAND(kAddServerCommand, &CVelmarCenterWnd::OnAddServer)
    ON_COMMAND(kAboutCommand, &CVelmarCenterWnd::OnAbout)
    ON_COMMAND(kMultimediaKeysCommand, &CVelmarCenterWnd::OnMultimediaKeysCommand)
    ON_COMMAND(kBluetoothDevicesCommand, &CVelmarCenterWnd::OnBluetoothDevices)
    ON_COMMAND(kOperationOnCommand, &CVelmarCenterWnd::OnOperationEnabled)
    ON_COMMAND(kOperationOffCommand, &CVelmarCenterWnd::OnOperationDisabled)
    ON_COMMAND(kSwitchToClientCommand, &CVelmarCenterWnd::OnSwitchToClient)
    ON_COMMAND(kSwitchToServerCommand, &CVelmarCenterWnd::OnSwitchToServer)
    ON_COMMAND_RANGE(kAutostartEnabledCommand, kAutostartConfirmCommand, &CVelmarCenterWnd::OnAutostart)
    ON_COMMAND_RANGE(kFirstServerCommand, kLastServerCommand, &CVelmarCenterWnd::OnSelectServer)
    ON_WM_TIMER()
    ON_MESSAGE(WM_VELMAR_TRAY, &CVelmarCenterWnd::OnTrayNotify)
    ON_MESSAGE(WM_VELMAR_LINK_STATE, &CVelmarCenterWnd::OnLinkState)
    ON_MESSAGE(WM_VELMAR_RADIO_STATE, &CVelmarCenterWnd::OnRadioState)
    ON_MESSAGE(WM_VELMAR_NETWORK_CHANGED, &CVelmarCenterWnd::OnNetworkChanged)
    ON_MESSAGE(WM_VELMAR_PAIRING_STARTED, &CVelmarCenterWnd::OnPairingStarted)
    ON_MESSAGE(WM_VELMAR_PAIRING_DONE, &CVelmarCenterWnd::OnPairingDone)
    ON_MESSAGE(WM_VELMAR_SLOT_CHANGED, &CVelmarCenterWnd::OnSlotChanged)
    ON_MESSAGE(WM_VELMAR_DEVICE_STATE, &CVelmarCenterWnd::OnDeviceState)
    ON_MESSAGE(WM_VELMAR_TARGET_CHANGED, &CVelmarCenterWnd::OnTargetChanged)
    ON_MESSAGE(WM_VELMAR_ARROW_OVERLAY, &CVelmarCenterWnd::OnArrowOverlay)
    ON_MESSAGE(WM_VELMAR_SHOW_MM_KEYS, &CVelmarCenterWnd::OnShowMultimediaKeys)
    ON_MESSAGE(WM_VELMAR_VERSION_MISMATCH, &CVelmarCenterWnd::OnVersionMismatch)
    ON_MESSAGE(WM_VELMAR_BLUETOOTH_CHANGED, &CVelmarCenterWnd::OnBluetoothChanged)
    ON_MESSAGE(WM_VELMAR_INSTALL_PROBLEM, &CVelmarCenterWnd::OnInstallProblem)
    ON_MESSAGE(WM_VELMAR_IO_STOPPED, &CVelmarCenterWnd::OnIoStopped)
    ON_MESSAGE(WM_VELMAR_SERVICE_QUIT, &CVelmarCenterWnd::OnServiceQuit)
    ON_MESSAGE(WM_VELMAR_KEY_EVENT, &CVelmarCenterWnd::OnKeyEvent)
    ON_MESSAGE(WM_DISPLAYCHANGE, &CVelmarCenterWnd::OnDisplayChange)
    ON_MESSAGE(WM_VELMAR_WINDOW_REQUEST, &CVelmarCenterWnd::OnWindowRequest)
    ON_MESSAGE(Velmar::Http::Receiver::WM_VELMAR_CLASSIFY_PEER, &CVelmarCenterWnd::OnClassifyPeer)
    ON_MESSAGE(Velmar::Http::Receiver::WM_VELMAR_MIRROR_CREATE, &CVelmarCenterWnd::OnMirrorCreate)
    ON_MESSAGE(Velmar::Http::Receiver::WM_VELMAR_MIRROR_START, &CVelmarCenterWnd::OnMirrorStart)
    ON_MESSAGE(Velmar::Http::Receiver::WM_VELMAR_MIRROR_STOP, &CVelmarCenterWnd::OnMirrorStop)
    ON_MESSAGE(Velmar::Http::Receiver::WM_VELMAR_MIRROR_DESTROY, &CVelmarCenterWnd::OnMirrorDestroy)
    ON_MESSAGE(Velmar::Http::Receiver::WM_VELMAR_MIRROR_VIDEO_START, &CVelmarCenterWnd::OnMirrorVideoStart)
    ON_MESSAGE(Velmar::Http::Receiver::WM_VELMAR_MIRROR_VIDEO_STOP, &CVelmarCenterWnd::OnMirrorVideoStop)
    ON_MESSAGE(Velmar::Http::Receiver::WM_VELMAR_AUDIO_START, &CVelmarCenterWnd::OnAudioStart)
    ON_MESSAGE(Velmar::Http::Receiver::WM_VELMAR_AUDIO_STOP, &CVelmarCenterWnd::OnAudioStop)
    ON_REGISTERED_MESSAGE(g_taskbar_created, &CVelmarCenterWnd::OnTaskbarCreated)
    // Input away and back, the clipboard's rich formats and file lists, peer drives.
    ON_MESSAGE(WM_VELMAR_CAPTURE_STATE, &CVelmarCenterWnd::OnCaptureState)
    ON_MESSAGE(WM_SETCURSOR, &CVelmarCenterWnd::OnSetCursor)
    ON_MESSAGE(WM_CLIPBOARDUPDATE, &CVelmarCenterWnd::OnClipboardUpdate)
    ON_MESSAGE(WM_VELMAR_CLIPBOARD_FORMATS, &CVelmarCenterWnd::OnClipboardFormats)
    ON_MESSAGE(WM_VELMAR_CLIPBOARD_RICH_REQUEST, &CVelmarCenterWnd::OnClipboardRichRequest)
    ON_MESSAGE(WM_VELMAR_CLIPBOARD_FILES_REQUEST, &CVelmarCenterWnd::OnClipboardFilesRequest)
    ON_MESSAGE(WM_VELMAR_DRIVE_MOUNTED, &CVelmarCenterWnd::OnDriveMounted)
    // The drop strip of files dragged to a peer.
    ON_MESSAGE(WM_VELMAR_DROP_TARGET, &CVelmarCenterWnd::OnDropTarget)
    ON_MESSAGE(WM_VELMAR_DROP_TARGET_RESET, &CVelmarCenterWnd::OnDropTargetReset)
    // The drag that goes on at this PC.
    ON_MESSAGE(WM_VELMAR_DRAG_SOURCE_END, &CVelmarCenterWnd::OnDragSourceEnd)
    ON_MESSAGE(WM_VELMAR_DRAG_SOURCE_RESET, &CVelmarCenterWnd::OnDragSourceReset)
END_MESSAGE_MAP()

CVelmarCenterWnd::CVelmarCenterWnd(CoreEngine& engine)
    : pointing_program_(engine.pointingProgramName()), engine_(engine) {}

CVelmarCenterWnd::~CVelmarCenterWnd() {
    if (engine_.mainWindow() == this) engine_.setMainWindow(nullptr, {});
}

bool CVelmarCenterWnd::RegisterWindowClass() {
    return system().registerClass({kMainWindowClass, &WindowSystem::defaultProc, 0, kWindowBackground});
}

bool CVelmarCenterWnd::CreateHidden() {
    if (!CreateEx(kHiddenWindowExStyle, kMainWindowClass, kMainWindowTitle, 0, Rect{0, 0, 0, 0}, nullptr, 0)) return false;
    SetLayeredWindowAttributes(0, 1, LWA_ALPHA);
    ShowWindow(SW_HIDE);
    return true;
}

void CVelmarCenterWnd::PostNcDestroy() { delete this; }

LResult CVelmarCenterWnd::WindowProc(UINT message, WParam wparam, LParam lparam) {
    using namespace Velmar::Http::Receiver;
    if (message >= WM_VELMAR_CLASSIFY_PEER && message <= WM_VELMAR_AUDIO_STOP &&
        system().messageSender().pid != getpid()) {
        core::log::warn(kVelmarCenterWndArea, "receiver message {} from another process ignored", message);
        return 0;
    }
    return CWnd::WindowProc(message, wparam, lparam);
}

int CVelmarCenterWnd::OnCreate(CreateStruct* create) {
    if (CWnd::OnCreate(create) == -1) return -1;
    engine_.setMainWindow(this, m_hWnd);
    engine_.PostStartRadioWatch();
    engine_.serviceLink().BeginConnect();
    if (serverMode()) engine_.StartReceiver();
    AddTrayIcon();
    if (!system().classExists(kDragWindowClass))
        system().registerClass({kDragWindowClass, &WindowSystem::defaultProc, 0, kWindowBackground});
    g_taskbar_created = system().registerWindowMessage(L"TaskbarCreated");
    // The overlay is owned by its backdrop so that it stays above it.
    arrow_keys_backdrop_ = new CArrowKeysAeroDlg(this, [this] { arrow_keys_backdrop_ = nullptr; });
    if (!arrow_keys_backdrop_->Create(nullptr, this)) {
        delete arrow_keys_backdrop_;
        arrow_keys_backdrop_ = nullptr;
        core::log::warn(kVelmarCenterWndArea, "no arrow-key overlay backdrop");
    } else {
        arrow_keys_ = new CArrowKeysDlg(engine_, arrow_keys_backdrop_, [this] { arrow_keys_ = nullptr; });
        if (!arrow_keys_->Create(nullptr, arrow_keys_backdrop_)) {
            delete arrow_keys_;
            arrow_keys_ = nullptr;
            core::log::warn(kVelmarCenterWndArea, "no arrow-key overlay");
        }
    }
    return 0;
}

void CVelmarCenterWnd::OnDestroy() {
    StopClipboardListener();
    for (UINT_PTR timer = 1; timer <= 3; ++timer) KillTimer(timer);
    DeleteTrayIcon();
    tray_state_ = -1;
    destroyed_ = true;
    CWnd::OnDestroy();
}

void CVelmarCenterWnd::AddTrayIcon() {
    const auto& resources = engine_.resourceLibrary();
    const int size = TrayIconSize(system().getDpiForWindow(m_hWnd));
    // Without the resource library the entry is added without a picture.
    const HImageList icon = resources ? LoadIconWithScaleDown(*resources, kTrayFirstIcon, size, size) : 0;
    if (tray_data_.hIcon != 0) imageListDestroy(tray_data_.hIcon);
    tray_data_ = NotifyIconData{m_hWnd, 0, kTrayIconFlags, WM_VELMAR_TRAY, icon, 0, kTrayFirstTip, {}, {}, 0};
    if (!shellNotifyIcon(NIM_ADD, tray_data_)) core::log::warn(kVelmarCenterWndArea, "the notification area took no icon");
    tray_state_ = -1;
    UpdateTrayIcon();
}

void CVelmarCenterWnd::UpdateTrayIcon() {
    if (destroyed_) return;
    const auto& image = engine_.configImage();
    const TrayFacts facts{image.mode,
                          engine_.switchPending(),
                          image.operation_enabled,
                          engine_.radioPresent(),
                          image.slot_state_sets[kConnectedMask],
                          image.slot_state_sets[kNetworkMask],
                          image.active_position,
                          image.own_link_state};
    const auto state = ChooseTrayState(facts);
    if (!state || *state == tray_state_) return;
    const auto& resources = engine_.resourceLibrary();
    if (!resources) return;
    // The notification area draws at the primary monitor's DPI, whatever this window's is.
    const auto primary = system().getMonitorInfo(system().monitorFromPoint(Point{0, 0}, MONITOR_DEFAULTTOPRIMARY));
    const int size = TrayIconSize(primary ? primary->dpi : system().getDpiForSystem());
    const TrayStateLook& look = kTrayStateLooks[static_cast<std::size_t>(*state)];
    const HImageList icon = LoadIconWithScaleDown(*resources, look.icon, size, size);
    if (icon == 0) return;
    const HImageList previous = tray_data_.hIcon;
    tray_data_.hIcon = icon;
    tray_data_.szTip = look.tip != 0 ? loadString(look.tip).substr(0, kTipLength - 1) : std::wstring();
    shellNotifyIcon(NIM_MODIFY, tray_data_);
    if (previous != 0) imageListDestroy(previous);
    tray_state_ = *state;
}

void CVelmarCenterWnd::DeleteTrayIcon() {
    shellNotifyIcon(NIM_DELETE, tray_data_);
    if (tray_data_.hIcon != 0) imageListDestroy(tray_data_.hIcon);
    tray_data_.hIcon = 0;
}

LResult CVelmarCenterWnd::OnDisplayChange(WParam, LParam) {
    const LResult result = Default();
    // The icon is drawn again for the DPI the new display has.
    tray_state_ = -1;
    UpdateTrayIcon();
    return result;
}

LResult CVelmarCenterWnd::OnTaskbarCreated(WParam, LParam) {
    // The shell started again and has forgotten the icon.
    DeleteTrayIcon();
    tray_state_ = -1;
    AddTrayIcon();
    return Default();
}

BOOL CVelmarCenterWnd::OnCopyData(CWnd*, CopyDataStruct* data) {
    if (data == nullptr) return 1;
    const core::ByteView record(static_cast<const std::uint8_t*>(data->lpData), data->lpData ? data->cbData : 0);
    switch (data->dwData) {
        case COPYDATA_STATUS: OnStatusRecord(record); break;
        case COPYDATA_DEVICE_INFO: OnDeviceInfoRecord(record); break;
        case COPYDATA_SERVER_LIST: OnServerListRecord(record); break;
        case COPYDATA_FILE_LIST: OnFileListRecord(record); break;
        case COPYDATA_DRAG_REPORT: OnDragReportRecord(record); break;
        case COPYDATA_DRAG_DATA: OnDragDataRecord(record); break;
        default: break;
    }
    return 1;
}

void CVelmarCenterWnd::OnStatusRecord(core::ByteView record) {
    if (record.size() < core::ServiceStatusBlock::kSize) return;
    core::RadioAddress radio{};
    std::copy_n(record.begin() + core::ServiceStatusBlock::kRadioOffset, radio.size(), radio.begin());
    const bool switch_was_pending = engine_.switchPending();
    engine_.OnServiceStatus(record[core::ServiceStatusBlock::kModeOffset], radio);
    // A completed mode switch shows its new mode even where the state number stays the same.
    if (switch_was_pending && !engine_.switchPending()) tray_state_ = -1;
    UpdateTrayIcon();
    forwardTo(engine_.settingsWindow(), WM_VELMAR_SETTINGS_CHANGED, 0, 1);
    // The layout view: the configuration was read again.
    if (LayoutView* view = layoutView()) view->Refresh(LayoutView::kRefreshFull);
    html_event_name_ = eventName(record, core::ServiceStatusBlock::kHtmlEventOffset);
    rtf_event_name_ = eventName(record, core::ServiceStatusBlock::kRichTextEventOffset);
    if (!clipboard_listening_) clipboard_listening_ = platform::ui::Clipboard::addListener(m_hWnd);
    core::log::info(kVelmarCenterWndArea, "engine program status: mode {}", engine_.configImage().mode);
}

void CVelmarCenterWnd::OnDeviceInfoRecord(core::ByteView record) {
    if (record.size() < 7) return;
    const std::uint8_t slot = record[6];
    if (slot >= core::kDeviceSlotCount) return;
    auto& device = engine_.configImage().devices[slot];
    device.screen_width = core::loadLe16(record.data());
    device.screen_height = core::loadLe16(record.data() + 2);
    device.size_reported = true;
    device.portrait = record[4] != 0;
    device.bytes13to17[1] = record[5];
}

void CVelmarCenterWnd::OnServerListRecord(core::ByteView record) {
    if (record.size() < 16) return;
    const std::uint32_t count = core::loadLe32(record.data());
    const std::uint32_t current = core::loadLe32(record.data() + 4);
    const std::uint32_t parameter = core::loadLe32(record.data() + 8);
    // Only entries that arrived with the record count.
    const std::size_t entries = std::min<std::size_t>(count, (record.size() - 16) / 8);
    std::vector<std::uint64_t> list;
    auto entry = [&](std::size_t i) { return core::loadLe48(record.data() + 16 + 8 * i); };
    list.push_back(entries == 0 ? 0 : entry(current < entries ? current : 0));
    for (std::size_t i = 0; i < entries; ++i) list.push_back(entry(i));
    engine_.UpdateServerList(list, parameter != 0);
    RebuildServerNames();
    CloseNetworkSettingsOfOtherServer();
}

void CVelmarCenterWnd::OnFileListRecord(core::ByteView record) {
    // The engine program's window sends the list: a record from anyone else is not taken.
    if (!fromEngineProgram()) {
        core::log::warn(kVelmarCenterWndArea, "a clipboard file list from another process was refused");
        return;
    }
    auto paths = ParseDropFiles(record);
    if (!paths) {
        core::log::warn(kVelmarCenterWndArea, "a malformed clipboard file list was refused");
        return;
    }
    clipboard_files_ = std::move(*paths);
    PutFileListOnClipboard(record);
}

bool CVelmarCenterWnd::fromEngineProgram() const {
    const pid_t engine = engine_.serviceLink().enginePid();
    return engine != 0 && system().messageSender().pid == engine;
}

LResult CVelmarCenterWnd::OnLinkState(WParam wparam, LParam) {
    forwardTo(engine_.settingsWindow(), WM_VELMAR_SETTINGS_CHANGED, 0, 0);
    if (CDropTargetWnd* strip = dropStrip()) strip->EndStrip();
    // The drag from a peer ends with the link; its window stays for the next one.
    if (CDragSourceWnd* source = dragSource()) source->EndDrag(false);
    engine_.setLinkConnected(false);
    auto& image = engine_.configImage();
    if (serverMode()) {
        ShowArrowKeysOverlay(kOverlayHide, 0);
        CloseMultimediaKeyInput();
    }
    if (wparam != 0) {
        // The layout view: the link is closing.
        if (LayoutView* view = layoutView()) view->Refresh(LayoutView::kRefreshLinkClosing);
        return 0;
    }
    // All four masks: each one names link states of a connection that has just gone.
    image.slot_state_sets.fill(0);
    image.active_position = kUnassigned;
    if (!serverMode()) image.own_link_state = 0;
    DestroyDragWindows();
    UpdateTrayIcon();
    html_event_name_.clear();
    rtf_event_name_.clear();
    if (capture_state_ == kCaptureRemoteParked) {
        ReleaseCapture();
        capture_state_ = kCaptureLocal;
    }
    StopClipboardRetry();
    files_offered_ = false;
    StopClipboardListener();
    // The layout view: the link's traces are gone.
    if (LayoutView* view = layoutView()) view->Refresh(LayoutView::kRefreshLinkClosed);
    core::log::info(kVelmarCenterWndArea, "link to the engine program lost");
    return 0;
}

LResult CVelmarCenterWnd::OnRadioState(WParam, LParam lparam) {
    core::log::debug(kVelmarCenterWndArea, "radio present: {}", lparam);
    UpdateTrayIcon();
    // The layout view: its indicator and the buttons that need the radio.
    if (LayoutView* view = layoutView()) {
        view->UpdateBluetoothIndicator();
        view->UpdateDeviceButtons();
    }
    return 0;
}

LResult CVelmarCenterWnd::OnNetworkChanged(WParam, LParam) {
    forwardTo(engine_.settingsWindow(), WM_VELMAR_NETWORK_CHANGED, 0, 0);
    if (serverMode() && engine_.receiverStarted()) engine_.RestartAdvertising();
    return 0;
}

LResult CVelmarCenterWnd::OnPairingStarted(WParam wparam, LParam lparam) {
    forwardTo(engine_.pairingWindow(), WM_VELMAR_PAIRING_STARTED, wparam, lparam);
    return 0;
}

LResult CVelmarCenterWnd::OnPairingDone(WParam wparam, LParam lparam) {
    forwardTo(engine_.pairingWindow(), WM_VELMAR_PAIRING_DONE, wparam, lparam);
    return 0;
}

LResult CVelmarCenterWnd::OnSlotChanged(WParam wparam, LParam) {
    if (!serverMode() || wparam >= core::kDeviceSlotCount) return 0;
    const auto slot = static_cast<core::DeviceSlot>(wparam);
    auto& image = engine_.configImage();
    image.devices[slot] = DeviceRecord{};
    image.device_data[slot].fill(0);
    const int result = ReloadDeviceSlot(engine_.root(), image, slot);
    if (result > 0) {
        engine_.setSlotPosition(slot, image.devices[slot].position);
        engine_.LoadDeviceName(slot);
        forwardTo(engine_.pairingWindow(), WM_VELMAR_SLOT_RELOADED, 0, slot);
    } else {
        engine_.setSlotPosition(slot, kUnassigned);
        // The layout view: the device has gone.
        if (LayoutView* view = layoutView(); result == 0 && view != nullptr) view->UnassignDevice(slot);
        if (result == 0 && mm_keys_ != nullptr) mm_keys_->RefreshTargets();
    }
    return 0;
}

LResult CVelmarCenterWnd::OnDeviceState(WParam wparam, LParam lparam) {
    const auto state = static_cast<std::uint8_t>(lparam);
    core::log::info(kVelmarCenterWndArea, "device state: slot {} state {:#04x}", wparam, state);
    if (wparam < core::kDeviceSlotCount) {
        OnSlotState(static_cast<std::uint8_t>(wparam), state);
        return 0;
    }
    auto& image = engine_.configImage();
    const bool network_before = (image.own_link_state & 4) != 0;
    image.own_link_state = state;
    const bool network_now = (state & 4) != 0;
    if (network_before && !network_now) DestroyDragWindows();
    if (!network_before && network_now) CreateDragWindows();
    UpdateTrayIcon();
    return 0;
}

void CVelmarCenterWnd::OnSlotState(std::uint8_t slot, std::uint8_t state) {
    auto& masks = engine_.configImage().slot_state_sets;
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << slot);
    const bool network_any_before = masks[kNetworkMask] != 0;
    const std::uint8_t network_before = masks[kNetworkMask];
    for (std::size_t i = 0; i < masks.size(); ++i) {
        if (state & (1u << i))
            masks[i] |= bit;
        else
            masks[i] &= static_cast<std::uint8_t>(~bit);
    }
    const bool network_any_now = masks[kNetworkMask] != 0;
    if (!network_any_before && network_any_now) CreateDragWindows();
    if (network_any_before && !network_any_now) DestroyDragWindows();
    // A peer whose network link went gets a drag's files anew when one reaches it again.
    if (network_any_before && network_any_now && (network_before & bit) && !(masks[kNetworkMask] & bit)) {
        if (CDropTargetWnd* strip = dropStrip()) strip->ForgetSlot(slot);
    }
    UpdateTrayIcon();
    // The layout view: the slot's look and link labels.
    if (LayoutView* view = layoutView()) view->RefreshDeviceSlot(slot);
    if (mm_keys_ != nullptr) mm_keys_->RefreshTargets();
}

LResult CVelmarCenterWnd::OnTargetChanged(WParam, LParam lparam) {
    const auto position = static_cast<std::uint8_t>(lparam);
    auto& image = engine_.configImage();
    // The strip's drag no longer goes where the input now is.
    if (serverMode() == (position == kUnassigned)) {
        if (CDropTargetWnd* strip = dropStrip()) strip->OnTargetChanged();
    }
    const std::uint8_t old_position = image.active_position;
    image.active_position = position;
    core::log::info(kVelmarCenterWndArea, "input target: {}", static_cast<unsigned>(position));
    if (serverMode()) FollowTarget(old_position, position);
    return 0;
}

LResult CVelmarCenterWnd::OnShowMultimediaKeys(WParam, LParam) {
    OpenMultimediaKeyInput(kUnassigned, MMKeyPlacement::near_cursor);
    return 0;
}

void CVelmarCenterWnd::OnMultimediaKeysCommand() { OpenMultimediaKeyInput(kUnassigned, MMKeyPlacement::work_area_corner); }

void CVelmarCenterWnd::OpenMultimediaKeyInput(std::uint8_t position, MMKeyPlacement placement) {
    if (mm_keys_ != nullptr) {
        CloseMultimediaKeyInput();
        return;
    }
    mm_keys_ = CMMKeyInputDlg::Open(engine_, position, placement, this, [this] { mm_keys_ = nullptr; });
    if (mm_keys_ != nullptr)
        system().setWindowPos(mm_keys_->m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);
}

void CVelmarCenterWnd::CloseMultimediaKeyInput() {
    if (mm_keys_ != nullptr) mm_keys_->DestroyWindow();
}

LResult CVelmarCenterWnd::OnArrowOverlay(WParam wparam, LParam lparam) {
    // Nothing is drawn over a program that fills its monitor, not even the hiding.
    if (IsForegroundFullScreen(engine_.foregroundWindows())) return 0;
    ShowArrowKeysOverlay(wparam, static_cast<std::uint8_t>(lparam));
    return 0;
}

void CVelmarCenterWnd::ShowArrowKeysOverlay(WParam command, std::uint8_t position) {
    if (arrow_keys_ == nullptr || arrow_keys_backdrop_ == nullptr) return;
    switch (command) {
        case kOverlayShow:
            arrow_keys_backdrop_->Place();
            arrow_keys_backdrop_->ShowWindow(SW_SHOW);
            arrow_keys_->Place();
            arrow_keys_->SetPictures();
            arrow_keys_->ShowWindow(SW_SHOW);
            return;
        case kOverlayHide:
            arrow_keys_->ShowWindow(SW_HIDE);
            arrow_keys_backdrop_->ShowWindow(SW_HIDE);
            return;
        case kOverlayHighlight: arrow_keys_->Highlight(position); return;
        default: return;
    }
}

LResult CVelmarCenterWnd::OnVersionMismatch(WParam, LParam) {
    if (version_warning_shown_) return 0;
    system().messageBox(Hwnd{}, loadString(IDS_VERSION_MISMATCH), loadString(IDS_WARNING_CAPTION), MB_ICONWARNING);
    version_warning_shown_ = true;
    return 0;
}

LResult CVelmarCenterWnd::OnBluetoothChanged(WParam, LParam) {
    const std::wstring who = serverMode() ? L"Clients" : L"Server";
    system().messageBox(Hwnd{},
                        L"Some network settings changed. Please connect Bluetooth with Velmar " + who +
                            L" to reflect the changed settings.",
                        L"Velmar: Bluetooth Communication Error", MB_ICONERROR);
    return 0;
}

LResult CVelmarCenterWnd::OnInstallProblem(WParam, LParam lparam) {
    MessageBox(loadString(lparam == 1 ? IDS_FILES_MISSING : IDS_SETTINGS_REPAIRED), loadString(IDS_ERROR_CAPTION),
               MB_ICONERROR);
    return 0;
}

LResult CVelmarCenterWnd::OnIoStopped(WParam, LParam) {
    // The frame, as the application's main window, ends the program after destroying this one.
    if (MainFrameWindow* frame = engine_.mainFrame())
        system().postMessage(frame->frameWindow(), WM_COMMAND, kExitCommand, 0);
    else
        DestroyWindow();
    return 0;
}

bool CVelmarCenterWnd::OpenMainFrame() {
    if (!serverMode()) return false;
    const int scale = MulDiv(static_cast<int>(system().getDpiForWindow(m_hWnd)), 100, 96);
    const bool scale_changed = scale != engine_.dpiScale();
    if (scale_changed) engine_.setDpiScale(scale);
    bool shown = false;
    if (MainFrameWindow* frame = engine_.mainFrame()) {
        system().sendMessage(frame->frameWindow(), WM_COMMAND, kOpenCommand, 0);
        shown = true;
    } else if (const DesktopViews& views = engine_.desktopViews(); views.frame != nullptr) {
        CWinApp* app = AfxGetApp();
        if (app == nullptr) return false;
        if (main_frame_template_ == nullptr) {
            main_frame_template_ = new CSingleDocTemplate(IDR_MAINFRAME, views.document, views.frame, views.view);
            app->AddDocTemplate(main_frame_template_);
        }
        app->m_pMainWnd = nullptr;
        if (main_frame_template_->OpenDocumentFile(nullptr) != nullptr && engine_.mainFrame() != nullptr) {
            const Hwnd window = engine_.mainFrame()->frameWindow();
            system().setWindowText(window, loadString(IDS_APP_TITLE));
            system().showWindow(window, SW_SHOW);
            shown = true;
        } else {
            // Without a frame this window must stay the main window: the exit path destroys it,
            // and only the main window's end ends the program.
            core::log::warn(kVelmarCenterWndArea, "the main frame could not be made");
            app->m_pMainWnd = this;
        }
    }
    if (shown && scale_changed) system().postMessage(engine_.mainFrame()->frameWindow(), WM_VELMAR_FRAME_DPI_RELAYOUT, 0, 0);
    return shown;
}

void CVelmarCenterWnd::OnNetworkSettings() {
    if (const auto& run = engine_.desktopViews().network_settings) run(engine_);
}

void CVelmarCenterWnd::OnAddServer() {
    const auto command_line = fmt::format("\"{}\\DevicePairingWizard.exe\"", platform::kSystemFolder);
    if (auto started = platform::startProcess(engine_.root(), command_line); !started)
        core::log::debug(kVelmarCenterWndArea, "the pairing wizard does not start: {}", started.error().message());
}

void CVelmarCenterWnd::ConfirmExit() {
    if (exiting_) return;
    bool disable_autostart = false;
    if (engine_.linkConnected() && !quit_requested_) {
        switch (engine_.configImage().autostart) {
            case 2:
                disable_autostart = system().messageBox(Hwnd{}, loadString(IDS_KEEP_AUTOSTART),
                                                        loadString(IDS_AUTOSTART_CAPTION),
                                                        MB_ICONINFORMATION | MB_YESNO) == IDNO;
                break;
            case 1: disable_autostart = true; break;
            default: break;
        }
    }
    if (serverMode()) engine_.StopReceiver();
    engine_.BeginShutdown(disable_autostart);
    exiting_ = true;
}

LResult CVelmarCenterWnd::OnServiceQuit(WParam, LParam) {
    quit_requested_ = true;
    if (exiting_) return 0;
    if (serverMode()) engine_.StopReceiver();
    engine_.BeginShutdown(false);
    exiting_ = true;
    return 0;
}

LResult CVelmarCenterWnd::OnKeyEvent(WParam wparam, LParam lparam) {
    // A key event is relayed into the engine program's input: only its own process may ask.
    if (!fromEngineProgram()) {
        core::log::warn(kVelmarCenterWndArea, "a key event from another process was refused");
        return 0;
    }
    const std::uint8_t payload[2] = {static_cast<std::uint8_t>(wparam), static_cast<std::uint8_t>(lparam)};
    engine_.serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_KEY_EVENT, 0, payload, sizeof payload);
    return 0;
}

void CVelmarCenterWnd::OnAbout() {
    CAboutDlg dialog;
    about_dialog_ = &dialog;
    dialog.DoModal();
    about_dialog_ = nullptr;
}

void CVelmarCenterWnd::OnBluetoothDevices() { OpenBluetoothDevices(engine_.root()); }

void CVelmarCenterWnd::OnTimer(UINT_PTR id) {
    KillTimer(id);
    if (id == kClickTimer) {
        click_timer_running_ = false;
        if (!exiting_) ShowTrayMenu();
    } else if (id == kSwitchBackTimer) {
        switch_back_timer_running_ = false;
    } else if (id == kClipboardRetryTimer) {
        OnClipboardRetryTimer();
    }
}

void CVelmarCenterWnd::StopSwitchBackGuard() {
    KillTimer(kSwitchBackTimer);
    switch_back_timer_running_ = false;
}

LResult CVelmarCenterWnd::OnTrayNotify(WParam, LParam lparam) {
    const auto& image = engine_.configImage();
    const bool input_here = image.active_position == kUnassigned;
    switch (static_cast<UINT>(lparam)) {
        case WM_LBUTTONUP:
            if (serverMode() && !input_here) {
                // A click while a client device has the input brings it back; the guard keeps the
                // clicks that follow at once from opening the menu.
                SetTimer(kSwitchBackTimer, kSwitchBackGuardMs);
                switch_back_timer_running_ = true;
                engine_.serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_SWITCH_INPUT, kUnassigned);
            } else if (serverMode()) {
                if (switch_back_timer_running_) break;
                if (double_click_seen_) {
                    double_click_seen_ = false;
                    break;
                }
                tray_click_point_ = system().getCursorPos();
                SetTimer(kClickTimer, system().getDoubleClickTime());
                click_timer_running_ = true;
            } else if (image.mode == core::kModeClient) {
                tray_click_point_ = system().getCursorPos();
                if (!exiting_) ShowClientTrayMenu();
            }
            break;
        case WM_LBUTTONDBLCLK:
            if (!serverMode() || !input_here) break;
            if (click_timer_running_) {
                KillTimer(kClickTimer);
                click_timer_running_ = false;
            }
            double_click_seen_ = true;
            if (!engine_.switchPending()) SendMessage(WM_COMMAND, kOpenCommand);
            break;
        case WM_RBUTTONUP:
            tray_click_point_ = system().getCursorPos();
            if (!exiting_) ShowTrayMenu();
            break;
        default: break;
    }
    return 0;
}

void CVelmarCenterWnd::ShowTrayMenu() {
    if (serverMode())
        ShowServerTrayMenu();
    else if (engine_.configImage().mode == core::kModeClient)
        ShowClientTrayMenu();
}

void CVelmarCenterWnd::ShowServerTrayMenu() {
    const auto& image = engine_.configImage();
    const bool usable = !engine_.switchPending() && engine_.linkConnected();
    const bool devices_linked = image.slot_state_sets[kConnectedMask] != 0 || image.slot_state_sets[kNetworkMask] != 0;
    const HMenu operation = createPopupMenu();
    appendMenu(operation, MF_STRING | MFT_RADIOCHECK, kOperationOnCommand, loadString(IDS_TRAY_OPERATION_ENABLED));
    appendMenu(operation, MF_STRING | MFT_RADIOCHECK, kOperationOffCommand, loadString(IDS_TRAY_OPERATION_DISABLED));
    checkMenuRadioItem(operation, kOperationOnCommand, kOperationOffCommand,
                       image.operation_enabled ? kOperationOnCommand : kOperationOffCommand, MF_BYCOMMAND);
    const HMenu menu = createPopupMenu();
    appendMenu(menu, usable && devices_linked ? MF_STRING : kGrayed, kMultimediaKeysCommand, loadString(IDS_TRAY_MULTIMEDIA_KEYS));
    appendMenu(menu, MF_SEPARATOR, 0, {});
    appendMenu(menu, MF_POPUP | (usable && OperationChoiceAllowed() ? 0 : kGrayed), operation, loadString(IDS_TRAY_OPERATION));
    appendMenu(menu, MF_SEPARATOR, 0, {});
    appendMenu(menu, usable && ModeSwitchAllowed() ? MF_STRING : kGrayed, kSwitchToClientCommand, loadString(IDS_SWITCH_TO_CLIENT));
    appendMenu(menu, MF_SEPARATOR, 0, {});
    appendMenu(menu, engine_.switchPending() ? kGrayed : MF_STRING, kOpenCommand, loadString(IDS_TRAY_OPEN));
    setMenuDefaultItem(menu, kOpenCommand, false);
    appendMenu(menu, MF_SEPARATOR, 0, {});
    appendMenu(menu, MF_STRING, kExitCommand, loadString(IDS_TRAY_EXIT));
    TrackTrayMenu(menu);
}

void CVelmarCenterWnd::ShowClientTrayMenu() {
    const auto& image = engine_.configImage();
    const bool pending = engine_.switchPending();
    const bool usable = !pending && engine_.linkConnected();
    const bool dialog_open = about_dialog_ != nullptr || networkSettingsOpen();
    auto state = [](bool enabled) { return enabled ? MF_STRING : kGrayed; };

    const HMenu operation = createPopupMenu();
    appendMenu(operation, MF_STRING | MFT_RADIOCHECK, kOperationOnCommand, loadString(IDS_TRAY_OPERATION_ENABLED));
    appendMenu(operation, MF_STRING | MFT_RADIOCHECK, kOperationOffCommand, loadString(IDS_TRAY_OPERATION_DISABLED));
    checkMenuRadioItem(operation, kOperationOnCommand, kOperationOffCommand,
                       image.operation_enabled ? kOperationOnCommand : kOperationOffCommand, MF_BYCOMMAND);

    if (server_names_stale_) RebuildServerNames();
    const HMenu servers = createPopupMenu();
    if (server_addresses_.empty()) appendMenu(servers, kGrayed, kNoServersCommand, loadString(IDS_TRAY_NO_SERVERS));
    for (std::size_t i = 0; i < server_addresses_.size(); ++i) {
        const UINT id = kFirstServerCommand + static_cast<UINT>(i);
        appendMenu(servers, MF_STRING | MFT_RADIOCHECK, id, server_names_[i]);
        if (server_addresses_[i] == selected_server_) checkMenuRadioItem(servers, id, id, id, MF_BYCOMMAND);
    }

    const HMenu autostart = createPopupMenu();
    appendMenu(autostart, MF_STRING | MFT_RADIOCHECK, kAutostartEnabledCommand, loadString(IDS_AUTOSTART_ENABLED));
    appendMenu(autostart, MF_STRING | MFT_RADIOCHECK, kAutostartEnabledCommand + 1, loadString(IDS_AUTOSTART_DISABLED));
    appendMenu(autostart, MF_STRING | MFT_RADIOCHECK, kAutostartConfirmCommand, loadString(IDS_AUTOSTART_CONFIRM));
    if (image.autostart <= 2)
        checkMenuRadioItem(autostart, kAutostartEnabledCommand, kAutostartConfirmCommand,
                           kAutostartEnabledCommand + image.autostart, MF_BYCOMMAND);

    const HMenu menu = createPopupMenu();
    appendMenu(menu, state(!pending && !dialog_open), kAboutCommand, loadString(IDS_TRAY_ABOUT));
    appendMenu(menu, MF_SEPARATOR, 0, {});
    appendMenu(menu, MF_POPUP | state(usable), operation, loadString(IDS_TRAY_OPERATION));
    appendMenu(menu, MF_SEPARATOR, 0, {});
    appendMenu(menu, state(!pending && engine_.radioPresent()), kAddServerCommand, loadString(IDS_TRAY_ADD_SERVER));
    appendMenu(menu, MF_POPUP | state(usable), servers, loadString(IDS_TRAY_SELECT_SERVER));
    appendMenu(menu, MF_SEPARATOR, 0, {});
    appendMenu(menu, state(usable && !server_addresses_.empty() && !dialog_open), kNetworkSettingsCommand,
               loadString(IDS_NETWORK_SETTINGS));
    appendMenu(menu, MF_SEPARATOR, 0, {});
    appendMenu(menu, state(!pending), kBluetoothDevicesCommand, loadString(IDS_TRAY_BLUETOOTH_DEVICES));
    appendMenu(menu, MF_SEPARATOR, 0, {});
    appendMenu(menu, MF_POPUP | state(usable), autostart, loadString(IDS_AUTOSTART_MENU));
    appendMenu(menu, MF_SEPARATOR, 0, {});
    appendMenu(menu, state(usable && !dialog_open), kSwitchToServerCommand, loadString(IDS_SWITCH_TO_SERVER));
    appendMenu(menu, MF_SEPARATOR, 0, {});
    appendMenu(menu, MF_STRING, kExitCommand, loadString(IDS_TRAY_EXIT));
    TrackTrayMenu(menu);
}

void CVelmarCenterWnd::TrackTrayMenu(HMenu menu) {
    // Without the foreground the menu would not close on a click elsewhere, and without the
    // message that follows it the next tray click would close it at once (a documented quirk of
    // TrackPopupMenu with notification icons).
    system().setForegroundWindow(m_hWnd);
    trackPopupMenu(menu, TPM_LEFTBUTTON, tray_click_point_.x, tray_click_point_.y, m_hWnd);
    PostMessage(WM_NULL);
    destroyMenu(menu);
}

void CVelmarCenterWnd::SetOperation(bool on) {
    auto& image = engine_.configImage();
    if (image.operation_enabled == on) return;
    core::GeneralSettingsRecord record{image.mode, static_cast<std::uint8_t>(on), image.tcp_port, image.autostart, 0};
    engine_.SendGeneralSettings(record);
    if (MainFrameWindow* frame = engine_.mainFrame()) frame->UpdateOperationButton(on);
    UpdateTrayIcon();
}

void CVelmarCenterWnd::OnAutostart(UINT id) { SetAutostartMode(static_cast<std::uint8_t>(id - kAutostartEnabledCommand)); }

void CVelmarCenterWnd::SetAutostartMode(std::uint8_t mode) {
    auto& image = engine_.configImage();
    if (image.autostart == mode) return;
    core::GeneralSettingsRecord record{image.mode, static_cast<std::uint8_t>(image.operation_enabled), image.tcp_port, mode, 0};
    engine_.SendGeneralSettings(record);
}

// The pairing wizard pairs through the engine program's running operation, and the layout view's
// dialogs edit the devices of server mode: an operation change under the wizard, or a mode change
// under any of them, pulls their ground away. A command posted by another program is refused as
// the greyed item is.
bool CVelmarCenterWnd::OperationChoiceAllowed() const {
    return (engine_.dialogBusy() & CoreEngine::kDialogBusyPairing) == 0;
}

bool CVelmarCenterWnd::ModeSwitchAllowed() const { return (engine_.dialogBusy() & CoreEngine::kDialogBusyModal) == 0; }

void CVelmarCenterWnd::OnOperationEnabled() {
    if (OperationChoiceAllowed()) SetOperation(true);
}

void CVelmarCenterWnd::OnOperationDisabled() {
    if (OperationChoiceAllowed()) SetOperation(false);
}

void CVelmarCenterWnd::OnSwitchToClient() {
    if (ModeSwitchAllowed()) SwitchMode(core::kModeClient);
}
void CVelmarCenterWnd::OnSwitchToServer() { SwitchMode(core::kModeServer); }

void CVelmarCenterWnd::SwitchMode(std::uint8_t mode) {
    auto& image = engine_.configImage();
    if (image.mode == mode) return;
    const bool leaving_server = serverMode();
    DestroyDragWindows();
    core::GeneralSettingsRecord record{mode, static_cast<std::uint8_t>(image.operation_enabled), image.tcp_port, image.autostart, 0};
    engine_.SendGeneralSettings(record);
    // The engine program restarts in the new mode; the status record after it brings the mode.
    if (leaving_server) {
        engine_.StopReceiver();
        if (MainFrameWindow* frame = engine_.mainFrame()) system().showWindow(frame->frameWindow(), SW_HIDE);
    } else {
        if (about_dialog_ != nullptr && about_dialog_->m_hWnd) about_dialog_->PostMessage(WM_CLOSE);
        if (networkSettingsOpen()) system().postMessage(network_settings_, WM_CLOSE, 0, 0);
    }
    UpdateTrayIcon();
}

void CVelmarCenterWnd::OnSelectServer(UINT id) { SelectTrayServer(id - kFirstServerCommand); }

void CVelmarCenterWnd::SelectTrayServer(std::size_t index) {
    if (index >= server_addresses_.size() || server_addresses_[index] == selected_server_) return;
    engine_.SelectServer(server_addresses_[index], false);
    selected_server_ = server_addresses_[index];
    // A warning about the versions may come again for the new server.
    version_warning_shown_ = false;
    CloseNetworkSettingsOfOtherServer();
}

void CVelmarCenterWnd::setNetworkSettingsWindow(Hwnd dialog, std::uint64_t server) {
    network_settings_ = dialog;
    network_settings_server_ = server;
}

bool CVelmarCenterWnd::networkSettingsOpen() const { return network_settings_ && system().isWindow(network_settings_); }

void CVelmarCenterWnd::CloseNetworkSettingsOfOtherServer() const {
    if (networkSettingsOpen() && selected_server_ != network_settings_server_)
        system().postMessage(network_settings_, WM_CLOSE, 0, 0);
}

void CVelmarCenterWnd::RebuildServerNames() {
    const auto& image = engine_.configImage();
    selected_server_ = image.current_server;
    server_addresses_.clear();
    server_names_.clear();
    server_names_stale_ = false;
    for (const std::uint64_t address : image.known_servers) {
        if (address == 0) break;
        core::RadioAddress bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(address >> (8 * i));
        auto name = engine_.GetClientDeviceName(bytes);
        if (!name) {
            name = widen(core::addressText(bytes));
            server_names_stale_ = true;
        }
        server_addresses_.push_back(address);
        server_names_.push_back(std::move(*name));
    }
}

void CVelmarCenterWnd::StopClipboardListener() {
    if (clipboard_listening_) platform::ui::Clipboard::removeListener(m_hWnd);
    clipboard_listening_ = false;
}

void CVelmarCenterWnd::CreateDragWindows() {
    if (!drop_target_) {
        if (CDropTargetWnd* strip = CDropTargetWnd::Create(engine_, *this)) drop_target_ = strip->m_hWnd;
    }
    if (!drag_source_) CreateDragSource();
}

void CVelmarCenterWnd::DestroyDragWindows() {
    if (drop_target_ && system().isWindow(drop_target_)) system().destroyWindow(drop_target_);
    drop_target_ = Hwnd{};
    DestroyDragSource();
}

std::wstring CVelmarCenterWnd::loadString(std::uint32_t id) const {
    const auto& module = engine_.languageLibrary();
    if (!module) return {};
    return module->loadString(id).value_or(std::wstring());
}

bool CVelmarCenterWnd::serverMode() const { return engine_.configImage().mode == core::kModeServer; }

LayoutView* CVelmarCenterWnd::layoutView() const { return serverMode() ? engine_.layoutView() : nullptr; }

void CVelmarCenterWnd::forwardTo(Hwnd window, UINT message, WParam wparam, LParam lparam) const {
    if (window && system().isWindow(window)) system().postMessage(window, message, wparam, lparam);
}

namespace {

using Velmar::Http::Receiver::MirrorScreen;
using Velmar::Http::Receiver::ReceiverSession;

ReceiverSession& sessionOf(LParam lparam) { return *reinterpret_cast<ReceiverSession*>(lparam); }

// The session's window; null for a session that has none (an early stop).
MirrorScreen* screenOf(LParam lparam) { return static_cast<MirrorScreen*>(sessionOf(lparam).mirror_window.get()); }

}  // namespace

LResult CVelmarCenterWnd::OnWindowRequest(WParam, LParam lparam) {
    if (lparam == 0) {
        if (serverMode()) SendMessage(WM_COMMAND, kOpenCommand);
    } else if (MirrorScreen* screen = engine_.mirroringScreen()) {
        screen->ToggleFullScreen();
    }
    return 0;
}

LResult CVelmarCenterWnd::OnClassifyPeer(WParam wparam, LParam lparam) {
    const auto* mac = reinterpret_cast<const std::uint8_t*>(lparam);
    const auto match = ClassifyPeer(engine_.configImage().devices, std::span<const std::uint8_t, 6>(mac, 6));
    if (match) *reinterpret_cast<Velmar::Http::Receiver::PeerClassRecord*>(wparam) = *match;
    return 0;
}

LResult CVelmarCenterWnd::OnMirrorCreate(WParam, LParam lparam) {
    ReceiverSession& session = sessionOf(lparam);
    // A window made before for the session would otherwise stay on screen with nothing to end it.
    if (MirrorScreen* earlier = screenOf(lparam)) destroyScreen(*earlier);
    Velmar::Http::Receiver::MirrorScreenSetup setup;
    setup.slot = session.device_index;
    const auto& devices = engine_.configImage().devices;
    if (setup.slot >= 0 && static_cast<std::size_t>(setup.slot) < devices.size()) {
        const DeviceRecord& device = devices[static_cast<std::size_t>(setup.slot)];
        setup.device_type = device.deviceType();
        setup.name = device.display_name.value_or(L"");
    }
    // The engine outlives every window and the receiver's threads; the window object may not.
    CoreEngine& engine = engine_;
    setup.pointer.slot_position = [&engine](std::int32_t slot) {
        if (slot >= static_cast<std::int32_t>(core::kDeviceSlotCount)) return kUnassigned;
        return engine.slotPosition(static_cast<core::DeviceSlot>(slot));
    };
    setup.pointer.send = [&engine](std::uint8_t code, std::uint8_t parameter, std::span<const std::uint8_t> payload) {
        engine.serviceLink().SendPipeCommand(code, parameter, payload.data(), payload.size());
    };
    setup.pointer.set_pointer_screen = [&engine](MirrorScreen* screen) { engine.setMirroringScreen(screen); };
    auto screen = std::make_shared<MirrorScreen>(session, std::move(setup));
    session.mirror_window = screen;
    // A window that cannot be made shows up as a failed start.
    screen->CreateScreen();
    return 0;
}

LResult CVelmarCenterWnd::OnMirrorStart(WParam wparam, LParam lparam) {
    auto* started = reinterpret_cast<std::uint8_t*>(wparam);
    MirrorScreen* screen = screenOf(lparam);
    *started = screen && screen->m_hWnd && screen->StartPlayback() ? 1 : 0;
    return 0;
}

LResult CVelmarCenterWnd::OnMirrorStop(WParam, LParam lparam) {
    if (MirrorScreen* screen = screenOf(lparam)) screen->StopPlayback();
    return 0;
}

LResult CVelmarCenterWnd::OnMirrorDestroy(WParam, LParam lparam) {
    if (MirrorScreen* screen = screenOf(lparam)) destroyScreen(*screen);
    return 0;
}

void CVelmarCenterWnd::destroyScreen(MirrorScreen& screen) {
    if (engine_.mirroringScreen() == &screen) engine_.setMirroringScreen(nullptr);
    screen.DestroyWindow();
}

LResult CVelmarCenterWnd::OnMirrorVideoStart(WParam, LParam lparam) {
    if (MirrorScreen* screen = screenOf(lparam)) screen->ResumeVideo();
    return 0;
}

LResult CVelmarCenterWnd::OnMirrorVideoStop(WParam, LParam lparam) {
    if (MirrorScreen* screen = screenOf(lparam)) screen->PauseVideo();
    return 0;
}

LResult CVelmarCenterWnd::OnAudioStart(WParam, LParam lparam) {
    if (MirrorScreen* screen = screenOf(lparam)) screen->ResumeAudio();
    return 0;
}

LResult CVelmarCenterWnd::OnAudioStop(WParam, LParam lparam) {
    if (MirrorScreen* screen = screenOf(lparam)) screen->PauseAudio();
    return 0;
}

}  // namespace Velmar::Center
