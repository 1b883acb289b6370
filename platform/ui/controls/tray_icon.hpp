#pragma once

#include "platform/ui/controls/image_list.hpp"
#include "platform/ui/window_system.hpp"

#include <optional>
#include <string>
#include <vector>

// The notification area: icons added, changed and removed by windows (Shell_NotifyIcon), and
// the mouse messages the shell sends back to the window that owns an icon.
namespace platform::ui {

inline constexpr DWORD NIM_ADD = 0;
inline constexpr DWORD NIM_MODIFY = 1;
inline constexpr DWORD NIM_DELETE = 2;
inline constexpr DWORD NIM_SETVERSION = 4;
inline constexpr UINT NIF_MESSAGE = 0x01;
inline constexpr UINT NIF_ICON = 0x02;
inline constexpr UINT NIF_TIP = 0x04;
inline constexpr UINT NIF_INFO = 0x10;
inline constexpr UINT NOTIFYICON_VERSION_4 = 4;
inline constexpr std::size_t kTipLength = 128;  // szTip holds 127 characters and the end

// The icon is an image list and its index (the model's HICON).
struct NotifyIconData {
    Hwnd hWnd;
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    HImageList hIcon = 0;
    int iconIndex = 0;
    std::wstring szTip;
    std::wstring szInfo;
    std::wstring szInfoTitle;
    UINT uVersion = 0;
};

bool shellNotifyIcon(DWORD message, const NotifyIconData& data);
std::optional<NotifyIconData> trayIcon(Hwnd hwnd, UINT id);
std::vector<NotifyIconData> trayIcons();

// What the shell does when the user acts on an icon: sends its callback message with the mouse
// message (WM_LBUTTONUP, WM_RBUTTONUP, WM_LBUTTONDBLCLK, WM_CONTEXTMENU, ...), in the layout of
// the icon's version (version 4: the message in the low word of lParam, the id in the high word,
// the point in wParam). False when there is no such icon or it has no callback.
bool trayIconClick(Hwnd hwnd, UINT id, UINT mouse_message, Point at = {});

// The shell started again (after Explorer ended, or when a tray host appears): it knows no icon,
// and it broadcasts the registered message "TaskbarCreated" so that programs add theirs again.
void restartTrayHost();

}  // namespace platform::ui
