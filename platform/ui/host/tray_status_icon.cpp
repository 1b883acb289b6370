#include "platform/ui/host/tray_status_icon.hpp"

#include "platform/ui/host/cairo_pictures.hpp"
#include "platform/ui/wide_text.hpp"

#include <gtk/gtk.h>

// GtkStatusIcon is deprecated in GTK 3, but it is the one GTK way into the system tray of X.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace platform::ui::host {

namespace {

constexpr int kBlankSize = 16;

}  // namespace

TrayStatusIcon::TrayStatusIcon(HostContext& context, const NotifyIconData& icon) : TrayIconView(context, icon) {
    status_icon_ = gtk_status_icon_new();
    g_signal_connect(status_icon_, "button-press-event", G_CALLBACK(&TrayStatusIcon::onButton), this);
    g_signal_connect(status_icon_, "button-release-event", G_CALLBACK(&TrayStatusIcon::onButton), this);
    gtk_status_icon_set_tooltip_text(status_icon_, narrow(icon.szTip).c_str());
    setPicture();
    gtk_status_icon_set_visible(status_icon_, TRUE);
}

TrayStatusIcon::~TrayStatusIcon() {
    g_signal_handlers_disconnect_by_data(status_icon_, this);
    gtk_status_icon_set_visible(status_icon_, FALSE);
    g_object_unref(status_icon_);
}

void TrayStatusIcon::update(const NotifyIconData& icon, const Rect&) {
    const bool picture_changed = icon.hIcon != icon_.hIcon || icon.iconIndex != icon_.iconIndex;
    if (icon.szTip != icon_.szTip) gtk_status_icon_set_tooltip_text(status_icon_, narrow(icon.szTip).c_str());
    icon_ = icon;
    if (picture_changed) setPicture();
}

std::optional<Rect> TrayStatusIcon::place() const {
    GdkRectangle area{};
    if (!gtk_status_icon_get_geometry(status_icon_, nullptr, &area, nullptr)) return std::nullopt;
    return Rect{area.x, area.y, area.x + area.width, area.y + area.height};
}

void TrayStatusIcon::setPicture() {
    Image image;
    const auto list = imageListData(icon_.hIcon);
    if (list && icon_.iconIndex >= 0 && static_cast<std::size_t>(icon_.iconIndex) < list->images.size()) {
        image = list->images[static_cast<std::size_t>(icon_.iconIndex)];
    }
    std::vector<std::uint8_t> rgba = straightRgba(image);
    if (rgba.empty()) {
        // Without a picture the icon is a grey square, so it can still be seen and clicked.
        image = Image{kBlankSize, kBlankSize, std::vector<std::uint32_t>(kBlankSize * kBlankSize, 0xFF808080)};
        rgba = straightRgba(image);
    }
    // The pixbuf borrows the bytes: the icon gets a copy that owns its own.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                                 image.width * 4, nullptr, nullptr);
    GdkPixbuf* copy = gdk_pixbuf_copy(pixbuf);
    g_object_unref(pixbuf);
    gtk_status_icon_set_from_pixbuf(status_icon_, copy);
    g_object_unref(copy);
}

int TrayStatusIcon::onButton(GtkStatusIcon*, void* event, void* self) {
    static_cast<TrayStatusIcon*>(self)->onButtonEvent(event);
    return TRUE;
}

}  // namespace platform::ui::host

G_GNUC_END_IGNORE_DEPRECATIONS
