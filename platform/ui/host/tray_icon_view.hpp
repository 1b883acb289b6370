#pragma once

#include "platform/ui/controls/tray_icon.hpp"
#include "platform/ui/host/host_context.hpp"

#include <cstdint>
#include <optional>

namespace platform::ui::host {

// One tray icon of the model on the display, in the notification area or, where the display has
// none, as a preview window. Both turn the pointer's buttons into the shell's callbacks.
class TrayIconView {
public:
    virtual ~TrayIconView() = default;
    virtual void update(const NotifyIconData& icon, const Rect& place) = 0;
    // Where the icon is on the screen, when this view knows it.
    virtual std::optional<Rect> place() const = 0;

protected:
    TrayIconView(HostContext& context, const NotifyIconData& icon) : context_(context), icon_(icon) {}
    // A GdkEventButton on the icon: the shell's order for a double click is down, up, double
    // click, up, so the second press is the double click (GDK's own extra event is not used);
    // a version 4 icon gets WM_CONTEXTMENU after the right button's release.
    void onButtonEvent(const void* gdk_event_button);

    HostContext& context_;
    NotifyIconData icon_;

private:
    void click(UINT mouse_message, Point at);
    std::optional<std::uint32_t> last_left_press_;  // X time of the last press that was no double click
};

}  // namespace platform::ui::host
