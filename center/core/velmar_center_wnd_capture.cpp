// The hidden main window's side of three engine-program features: the input away and back (the
// parked cursor, the keyboard hook, the pointing program), the clipboard's rich formats and file
// lists, and the peers' drives.
#include "center/core/clipboard_files.hpp"
#include "center/core/core_engine.hpp"
#include "center/core/drop_target_wnd.hpp"
#include "center/core/foreground_full_screen.hpp"
#include "center/core/messages.hpp"
#include "center/core/velmar_center_wnd.hpp"
#include "core/log.hpp"
#include "core/pipe_frame.hpp"
#include "platform/drive_labels.hpp"
#include "platform/drive_mounter.hpp"
#include "platform/event.hpp"
#include "platform/ui/clipboard.hpp"
#include "platform/ui/drop_files.hpp"
#include "platform/ui/wide_text.hpp"
#include "platform/ui/window_system.hpp"

#include <algorithm>

namespace Velmar::Center {
namespace {

using namespace platform::ui;

constexpr const char* kCaptureArea = "capture";
constexpr std::uint8_t kThisPc = 255;
// PIPE_CMD_CLIPBOARD_DATA's types.
constexpr std::uint8_t kClipboardFileList = 1;
constexpr std::uint8_t kClipboardRichText = 3;
constexpr std::uint8_t kClipboardHtml = 4;
constexpr std::uint8_t kClipboardRichEnd = 192;
constexpr const char* kDefaultDriveLabel = "Velmar Drive";
// The device-type bit of a PC on the network, and the policy bit that shares its drive.
constexpr std::uint8_t kNetworkPcType = 0x80;
constexpr std::uint8_t kDriveSharingPolicy = 0x04;

core::RadioAddress addressOf(std::uint64_t address) {
    core::RadioAddress bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(address >> (8 * i));
    return bytes;
}

std::optional<std::string> remoteNameOf(const platform::Root& root, char letter) {
    const platform::DriveMounter drives({platform::DriveMounter::tableFile(root.drivesDir()), {}, {}});
    auto remote = drives.remoteOf(letter);
    if (!remote) return std::nullopt;
    return std::move(*remote);
}

}  // namespace

LResult CVelmarCenterWnd::OnCaptureState(WParam wparam, LParam lparam) {
    SetCaptureState(static_cast<std::uint8_t>(wparam), pointFromLParam(lparam));
    return 0;
}

void CVelmarCenterWnd::SetCaptureState(std::uint8_t state, Point point) {
    if (state == capture_state_) return;
    if (state == kCaptureLocal) {
        ReleaseCapture();
        capture_state_ = state;
        return;
    }
    // A program that fills its monitor keeps the cursor as it is.
    if (IsForegroundFullScreen(engine_.foregroundWindows())) return;
    auto& ui = system();
    if (state == kCaptureRemoteParked) {
        ui.setWindowPos(m_hWnd, HWND_TOPMOST, point.x, point.y, 1, 1, SWP_SHOWWINDOW | SWP_NOACTIVATE);
        ui.setCursorPos(point);
        ui.setCursor(kNoCursor);
        cursor_hidden_ = true;
    } else {
        // The drop strip waits where this window stood, for a drag that goes on at the peer.
        if (CDropTargetWnd* strip = dropStrip()) {
            const Rect here = ui.getWindowRect(m_hWnd);
            strip->MoveTo(Point{here.left, here.top});
        }
        ShowWindow(SW_HIDE);
    }
    if (serverMode()) {
        if (platform::KbdHook* hook = engine_.kbdHook()) hook->RegisterKbdHook(m_hWnd.value);
        hook_registered_ = true;
    }
    capture_state_ = state;
}

void CVelmarCenterWnd::ReleaseCapture() {
    // Whatever the mode is by now: a hook registered in server mode is never left behind.
    if (hook_registered_) {
        if (platform::KbdHook* hook = engine_.kbdHook()) hook->UnregisterKbdHook(m_hWnd.value);
        hook_registered_ = false;
    }
    ShowWindow(SW_HIDE);
    cursor_hidden_ = false;
    system().setCursor(IDC_ARROW);
}

LResult CVelmarCenterWnd::OnSetCursor(WParam, LParam) {
    if (!cursor_hidden_) return Default();
    system().setCursor(kNoCursor);
    return 1;
}

void CVelmarCenterWnd::FollowTarget(std::uint8_t old_position, std::uint8_t position) {
    ShowArrowKeysOverlay(1, 0);
    // The input has left this PC: the keys would go where the keyboard already does.
    if (position != kThisPc) CloseMultimediaKeyInput();
    // The layout view: the active position's frame, and the applied layout again.
    if (LayoutView* view = layoutView()) view->HighlightActivePosition(true);
    UpdateTrayIcon();
    RestartIntelliPoint(old_position, position);
}

void CVelmarCenterWnd::RestartIntelliPoint(std::uint8_t old_position, std::uint8_t position) {
    if (old_position == kThisPc && position != kThisPc) {
        StopSwitchBackGuard();
        pointing_program_.End();
    } else if (position == kThisPc) {
        pointing_program_.Restart(engine_.root());
    }
}

void CVelmarCenterWnd::sendClipboardData(std::uint8_t type, core::ByteView payload) const {
    engine_.serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_CLIPBOARD_DATA, type, payload.data(), payload.size());
}

void CVelmarCenterWnd::StopClipboardRetry() {
    KillTimer(kClipboardRetryTimer);
    clipboard_retry_running_ = false;
}

LResult CVelmarCenterWnd::OnClipboardUpdate(WParam, LParam) {
    if (!Clipboard::isFormatAvailable(CF_HDROP)) return 0;
    StopClipboardRetry();
    clipboard_retries_ = 0;
    file_request_pending_ = false;
    clipboard_request_ = -1;
    SendClipboardFiles(false, -1);
    return 0;
}

LResult CVelmarCenterWnd::OnClipboardFormats(WParam, LParam) {
    // The engine program waits on these events to learn which rich formats the clipboard holds.
    const std::pair<const wchar_t*, const std::string*> formats[] = {{L"HTML Format", &html_event_name_},
                                                                      {L"Rich Text Format", &rtf_event_name_}};
    for (const auto& [format, event_name] : formats) {
        if (event_name->empty() || !Clipboard::isFormatAvailable(Clipboard::registerFormat(format))) continue;
        if (auto event = platform::Event::openNamed(engine_.root().eventsDir(), *event_name))
            (*event)->set();
        else
            core::log::debug(kCaptureArea, "clipboard event not opened: {}", event.error().message());
    }
    return 0;
}

LResult CVelmarCenterWnd::OnClipboardRichRequest(WParam, LParam) {
    if (Clipboard::open(m_hWnd)) {
        const std::pair<const wchar_t*, std::uint8_t> formats[] = {{L"HTML Format", kClipboardHtml},
                                                                   {L"Rich Text Format", kClipboardRichText}};
        for (const auto& [format, type] : formats) {
            const auto block = Clipboard::data(Clipboard::registerFormat(format));
            if (block && !block->empty() && block->size() < kRichFormatLimit) sendClipboardData(type, *block);
        }
        Clipboard::close();
    }
    // The end of the exchange, whatever was found.
    sendClipboardData(kClipboardRichEnd, {});
    return 0;
}

LResult CVelmarCenterWnd::OnClipboardFilesRequest(WParam, LParam lparam) {
    if (serverMode()) return 0;
    files_offered_ = false;
    StopClipboardRetry();
    clipboard_retries_ = 0;
    file_request_pending_ = true;
    clipboard_request_ = static_cast<std::int32_t>(lparam);
    if (SendClipboardFiles(true, clipboard_request_) == kFilesNone) sendClipboardData(kClipboardFileList, core::Bytes{'X'});
    return 0;
}

void CVelmarCenterWnd::OnClipboardRetryTimer() {
    clipboard_retry_running_ = false;
    // A local change's read is not repeated: only a request waits for its answer.
    if (!file_request_pending_) return;
    if (SendClipboardFiles(true, clipboard_request_) == kFilesNone) sendClipboardData(kClipboardFileList, core::Bytes{'X'});
}

int CVelmarCenterWnd::SendClipboardFiles(bool requested, std::int32_t parameter) {
    if (!engine_.linkConnected()) return kFilesLinkDown;
    if (!Clipboard::open(m_hWnd)) {
        if (clipboard_retries_++ < kClipboardRetries) {
            SetTimer(kClipboardRetryTimer, kClipboardRetryMs);
            clipboard_retry_running_ = true;
        }
        return kFilesClipboardBusy;
    }
    // A copy: the clipboard's own block keeps its point.
    auto block = Clipboard::data(CF_HDROP);
    Clipboard::close();
    if (!block) return kFilesNone;
    const auto place = PlaceOfFiles(*block);
    if (!place) return kFilesNone;
    std::uint8_t* point = block->data() + kDropFilesPointOffset;
    core::storeLe32(point, static_cast<std::uint32_t>(*place));
    const std::uint8_t mode = engine_.configImage().mode;
    if (mode == core::kModeServer) {
        sendClipboardData(kClipboardFileList, *block);
    } else if (mode == core::kModeClient && requested) {
        core::storeLe32(point + 4, static_cast<std::uint32_t>(parameter));
        sendClipboardData(kClipboardFileList, *block);
    } else if (mode == core::kModeClient) {
        if (!files_offered_)
            engine_.serviceLink().SendPipeCommand(core::PipeCommand::PIPE_CMD_CLIPBOARD_FILES_OFFER, 0);
        files_offered_ = true;
    }
    return kFilesHandled;
}

std::optional<std::int32_t> CVelmarCenterWnd::PlaceOfFiles(core::ByteView drop_files) const {
    const auto path = FirstDropFilePath(drop_files);
    if (!path) return std::nullopt;
    return FileListPlace(*path, engine_.customInfo().shared_folder_paths,
                         [this](wchar_t letter) { return IsPeerShareDrive(letter); });
}

void CVelmarCenterWnd::PutFileListOnClipboard(core::ByteView record) {
    // Our own change must not come back as a local copy to offer.
    const bool listening = clipboard_listening_;
    StopClipboardListener();
    if (Clipboard::open(m_hWnd)) {
        Clipboard::empty();
        if (!Clipboard::setData(CF_HDROP, core::Bytes(record.begin(), record.end())))
            core::log::warn(kCaptureArea, "the peer's file list did not go on the clipboard");
        Clipboard::close();
    }
    if (listening) clipboard_listening_ = Clipboard::addListener(m_hWnd);
}

bool CVelmarCenterWnd::IsPeerShareDrive(wchar_t letter) const {
    if (letter > 0x7F) return false;
    const auto remote = remoteNameOf(engine_.root(), static_cast<char>(letter));
    if (!remote) return false;
    const auto& image = engine_.configImage();
    if (image.mode == core::kModeServer) {
        return std::any_of(image.devices.begin(), image.devices.end(), [&](const DeviceRecord& device) {
            return device.present && (device.deviceType() & kNetworkPcType) != 0 &&
                   (device.policy & kDriveSharingPolicy) != 0 && IsShareOfPeer(*remote, device.address);
        });
    }
    if (image.mode == core::kModeClient) {
        const std::uint64_t server = selected_server_ != 0 ? selected_server_ : image.current_server;
        return server != 0 && IsShareOfPeer(*remote, addressOf(server));
    }
    return false;
}

LResult CVelmarCenterWnd::OnDriveMounted(WParam wparam, LParam lparam) {
    SetDriveLabel(wparam, static_cast<char>(lparam & 0xFF));
    return 0;
}

void CVelmarCenterWnd::SetDriveLabel(WParam slot, char letter) {
    if (slot >= core::kDeviceSlotCount) return;
    const auto remote = remoteNameOf(engine_.root(), letter);
    if (!remote) return;
    const auto name = engine_.GetClientDeviceName(engine_.configImage().devices[slot].address);
    const std::string label = name && !name->empty() ? narrow(*name) : kDefaultDriveLabel;
    if (auto set = platform::DriveLabels::set(platform::Registry(engine_.root().registryDir()), *remote, label); !set)
        core::log::debug(kCaptureArea, "drive {} keeps its label: {}", letter, set.error().message());
}

}  // namespace Velmar::Center
