#pragma once

#include "core/desktop_window.hpp"
#include "platform/ui/messages.hpp"

#include <cstdint>

// The private messages of the desktop program's hidden main window and the WM_COPYDATA record
// types that the service link sends it.
namespace Velmar::Center {

using platform::ui::UINT;
using platform::ui::WM_APP;
using platform::ui::WM_USER;

inline constexpr UINT WM_VELMAR_SETTINGS_CHANGED = WM_USER + 1;  // to a settings dialog: lParam 1 re-read, 0 link lost
inline constexpr UINT WM_VELMAR_NETWORK_CHANGED = WM_USER + 2;
inline constexpr UINT WM_VELMAR_TRAY = WM_USER + 10;
inline constexpr UINT WM_VELMAR_LINK_STATE = WM_USER + 11;
inline constexpr UINT WM_VELMAR_RADIO_STATE = WM_USER + 12;
inline constexpr UINT WM_VELMAR_CAPTURE_STATE = WM_USER + 50;
inline constexpr UINT WM_VELMAR_PAIRING_STARTED = WM_USER + 51;
inline constexpr UINT WM_VELMAR_PAIRING_DONE = WM_USER + 52;
inline constexpr UINT WM_VELMAR_SLOT_CHANGED = WM_USER + 53;
inline constexpr UINT WM_VELMAR_DEVICE_STATE = WM_USER + 54;
inline constexpr UINT WM_VELMAR_SHOW_MM_KEYS = WM_USER + 55;
inline constexpr UINT WM_VELMAR_WINDOW_REQUEST = WM_USER + 56;
inline constexpr UINT WM_VELMAR_ARROW_OVERLAY = WM_USER + 57;
inline constexpr UINT WM_VELMAR_TARGET_CHANGED = WM_USER + 58;
inline constexpr UINT WM_VELMAR_CLIPBOARD_RICH_REQUEST = WM_USER + 59;
inline constexpr UINT WM_VELMAR_CLIPBOARD_FILES_REQUEST = WM_USER + 60;
inline constexpr UINT WM_VELMAR_VERSION_MISMATCH = WM_USER + 61;
inline constexpr UINT WM_VELMAR_BLUETOOTH_CHANGED = WM_USER + 62;
inline constexpr UINT WM_VELMAR_DRIVE_MOUNTED = WM_USER + 63;
inline constexpr UINT WM_VELMAR_DROP_TARGET = WM_USER + 65;
inline constexpr UINT WM_VELMAR_DRAG_SOURCE_END = WM_USER + 66;
inline constexpr UINT WM_VELMAR_DRAG_SOURCE_RESET = WM_USER + 67;
inline constexpr UINT WM_VELMAR_DROP_TARGET_RESET = WM_USER + 68;
inline constexpr UINT WM_VELMAR_INSTALL_PROBLEM = WM_USER + 69;
inline constexpr UINT WM_VELMAR_IO_STOPPED = WM_USER + 71;
// The main frame's messages to itself (the same numbers mean other things at the hidden window).
inline constexpr UINT WM_VELMAR_FRAME_RESTORE_SIZE = WM_USER + 10;
inline constexpr UINT WM_VELMAR_FRAME_DPI_RELAYOUT = WM_USER + 11;
inline constexpr UINT WM_VELMAR_AUTH_REQUEST = WM_USER + 100;   // the pairing dialog's own callback
inline constexpr UINT WM_VELMAR_SLOT_RELOADED = WM_USER + 101;  // to the pairing dialog

// From outside the system (quit, key event) and from the engine program's own window.
inline constexpr UINT WM_VELMAR_SERVICE_QUIT = WM_APP + 1;
inline constexpr UINT WM_VELMAR_CLIPBOARD_FORMATS = WM_APP + 2;
inline constexpr UINT WM_VELMAR_KEY_EVENT = WM_APP + 3;

using core::kMainWindowClass;
using core::kMainWindowTitle;

// dwData of the WM_COPYDATA records of the main window.
enum CopyDataType : std::uintptr_t {
    COPYDATA_STATUS = 0,
    COPYDATA_DEVICE_INFO = 1,
    COPYDATA_SERVER_LIST = 2,
    COPYDATA_FILE_LIST = 3,  // from the engine program's own window
    COPYDATA_DRAG_REPORT = 5,
    COPYDATA_DRAG_DATA = 6,
};

}  // namespace Velmar::Center
