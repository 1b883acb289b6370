#pragma once

#include "platform/ui/controls/tray_icon.hpp"
#include "platform/ui/host/host_context.hpp"

#include <cstdint>
#include <optional>

typedef struct _GtkWidget GtkWidget;

namespace platform::ui::host {

// A tray icon shown as a small window of its own at the bottom right of the primary monitor's
// work area, where no notification area host exists (a bare X server): the icon's picture with its
// tip as tooltip, and the shell's mouse callbacks when it is clicked.
class TrayPreview {
public:
    TrayPreview(HostContext& context, const NotifyIconData& icon, const Rect& place);
    ~TrayPreview();
    TrayPreview(const TrayPreview&) = delete;
    TrayPreview& operator=(const TrayPreview&) = delete;

    void update(const NotifyIconData& icon, const Rect& place);
    const Rect& place() const { return place_; }

private:
    static int onDraw(GtkWidget*, void* cr, void* self);
    static int onButton(GtkWidget*, void* event, void* self);
    void click(UINT mouse_message, Point at);

    HostContext& context_;
    NotifyIconData icon_;
    Rect place_;
    GtkWidget* window_ = nullptr;
    GtkWidget* area_ = nullptr;
    std::optional<std::uint32_t> last_left_press_;  // X time of the last press that was no double click
};

}  // namespace platform::ui::host
