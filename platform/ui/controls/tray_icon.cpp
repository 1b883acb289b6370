#include "platform/ui/controls/tray_icon.hpp"

#include <map>
#include <mutex>

namespace platform::ui {

namespace {

std::mutex g_icons_mutex;
std::map<std::pair<Hwnd, UINT>, NotifyIconData> g_icons;

void merge(NotifyIconData& into, const NotifyIconData& from) {
    if (from.uFlags & NIF_MESSAGE) into.uCallbackMessage = from.uCallbackMessage;
    if (from.uFlags & NIF_ICON) {
        into.hIcon = from.hIcon;
        into.iconIndex = from.iconIndex;
    }
    // The shell keeps what fits its fixed buffers.
    if (from.uFlags & NIF_TIP) into.szTip = from.szTip.substr(0, kTipLength - 1);
    if (from.uFlags & NIF_INFO) {
        into.szInfo = from.szInfo.substr(0, 255);
        into.szInfoTitle = from.szInfoTitle.substr(0, 63);
    }
    into.uFlags |= from.uFlags;
}

}  // namespace

bool shellNotifyIcon(DWORD message, const NotifyIconData& data) {
    if (!system().isWindow(data.hWnd)) return false;
    std::lock_guard lock(g_icons_mutex);
    const auto key = std::make_pair(data.hWnd, data.uID);
    auto it = g_icons.find(key);
    switch (message) {
        case NIM_ADD: {
            if (it != g_icons.end()) return false;
            NotifyIconData added{data.hWnd, data.uID, 0, 0, 0, 0, {}, {}, {}, 0};
            merge(added, data);
            g_icons.emplace(key, std::move(added));
            return true;
        }
        case NIM_MODIFY:
            if (it == g_icons.end()) return false;
            merge(it->second, data);
            return true;
        case NIM_DELETE:
            if (it == g_icons.end()) return false;
            g_icons.erase(it);
            return true;
        case NIM_SETVERSION:
            if (it == g_icons.end()) return false;
            it->second.uVersion = data.uVersion;
            return true;
        default: return false;
    }
}

std::optional<NotifyIconData> trayIcon(Hwnd hwnd, UINT id) {
    std::lock_guard lock(g_icons_mutex);
    auto it = g_icons.find({hwnd, id});
    if (it == g_icons.end()) return std::nullopt;
    return it->second;
}

std::vector<NotifyIconData> trayIcons() {
    std::lock_guard lock(g_icons_mutex);
    std::vector<NotifyIconData> out;
    for (const auto& [key, icon] : g_icons) {
        if (system().isWindow(key.first)) out.push_back(icon);
    }
    return out;
}

bool trayIconClick(Hwnd hwnd, UINT id, UINT mouse_message, Point at) {
    const auto icon = trayIcon(hwnd, id);
    if (!icon || !icon->uCallbackMessage || !system().isWindow(hwnd)) return false;
    if (icon->uVersion >= NOTIFYICON_VERSION_4) {
        system().postMessage(hwnd, icon->uCallbackMessage,
                             makeWParam(static_cast<std::uint16_t>(at.x), static_cast<std::uint16_t>(at.y)),
                             makeLParam(static_cast<std::uint16_t>(mouse_message), static_cast<std::uint16_t>(id)));
    } else {
        system().postMessage(hwnd, icon->uCallbackMessage, id, static_cast<LParam>(mouse_message));
    }
    return true;
}

void restartTrayHost() {
    {
        std::lock_guard lock(g_icons_mutex);
        g_icons.clear();
    }
    system().postMessage(HWND_BROADCAST, system().registerWindowMessage(L"TaskbarCreated"), 0, 0);
}

}  // namespace platform::ui
