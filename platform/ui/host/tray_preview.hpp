#pragma once

#include "platform/ui/host/tray_icon_view.hpp"

typedef struct _GtkWidget GtkWidget;

namespace platform::ui::host {

// A tray icon shown as a small window of its own at the bottom right of the primary monitor's
// work area, where no notification area host exists (a bare X server): the icon's picture with its
// tip as tooltip and as the window's title, and the shell's mouse callbacks when it is clicked.
class TrayPreview final : public TrayIconView {
public:
    TrayPreview(HostContext& context, const NotifyIconData& icon, const Rect& place);
    ~TrayPreview() override;
    TrayPreview(const TrayPreview&) = delete;
    TrayPreview& operator=(const TrayPreview&) = delete;

    void update(const NotifyIconData& icon, const Rect& place) override;
    std::optional<Rect> place() const override { return place_; }

private:
    void showTip(const std::wstring& tip);
    static int onDraw(GtkWidget*, void* cr, void* self);
    static int onButton(GtkWidget*, void* event, void* self);

    Rect place_;
    GtkWidget* window_ = nullptr;
    GtkWidget* area_ = nullptr;
};

}  // namespace platform::ui::host
