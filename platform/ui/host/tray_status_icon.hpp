#pragma once

#include "platform/ui/host/tray_icon_view.hpp"

typedef struct _GtkStatusIcon GtkStatusIcon;

namespace platform::ui::host {

// A tray icon in the display's notification area (a system tray host embeds it), with the tip as
// tooltip and the shell's callbacks on clicks.
class TrayStatusIcon final : public TrayIconView {
public:
    TrayStatusIcon(HostContext& context, const NotifyIconData& icon);
    ~TrayStatusIcon() override;
    TrayStatusIcon(const TrayStatusIcon&) = delete;
    TrayStatusIcon& operator=(const TrayStatusIcon&) = delete;

    void update(const NotifyIconData& icon, const Rect& place) override;
    std::optional<Rect> place() const override;

private:
    static int onButton(GtkStatusIcon*, void* event, void* self);
    void setPicture();

    GtkStatusIcon* status_icon_ = nullptr;
};

}  // namespace platform::ui::host
