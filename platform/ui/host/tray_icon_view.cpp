#include "platform/ui/host/tray_icon_view.hpp"

#include <gtk/gtk.h>

namespace platform::ui::host {

void TrayIconView::onButtonEvent(const void* gdk_event_button) {
    const auto* event = static_cast<const GdkEventButton*>(gdk_event_button);
    const Point at{static_cast<int>(event->x_root), static_cast<int>(event->y_root)};
    const bool left = event->button == 1;
    const bool right = event->button == 3;
    if (!left && !right) return;
    switch (event->type) {
        case GDK_BUTTON_PRESS: {
            const bool twice = left && last_left_press_ && event->time - *last_left_press_ <= context_.ui.getDoubleClickTime();
            last_left_press_.reset();
            if (left && !twice) last_left_press_ = event->time;
            click(twice ? WM_LBUTTONDBLCLK : (left ? WM_LBUTTONDOWN : WM_RBUTTONDOWN), at);
            break;
        }
        case GDK_BUTTON_RELEASE:
            click(left ? WM_LBUTTONUP : WM_RBUTTONUP, at);
            if (right && icon_.uVersion >= NOTIFYICON_VERSION_4) click(WM_CONTEXTMENU, at);
            break;
        default: break;
    }
}

void TrayIconView::click(UINT mouse_message, Point at) {
    const Hwnd hwnd = icon_.hWnd;
    const UINT id = icon_.uID;
    // The pointer is where the icon was clicked: the owner reads it to place its menu there.
    context_.defer([&ui = context_.ui, hwnd, id, mouse_message, at] {
        ui.followPointer(at);
        trayIconClick(hwnd, id, mouse_message, at);
    });
}

}  // namespace platform::ui::host
