#include "platform/ui/host/tray_preview.hpp"

#include "platform/ui/controls/image_list.hpp"
#include "platform/ui/host/cairo_pictures.hpp"
#include "platform/ui/wide_text.hpp"

#include <gtk/gtk.h>

namespace platform::ui::host {

TrayPreview::TrayPreview(HostContext& context, const NotifyIconData& icon, const Rect& place)
    : TrayIconView(context, icon) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), TRUE);
    area_ = gtk_drawing_area_new();
    gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    gtk_container_add(GTK_CONTAINER(window_), area_);
    g_signal_connect(area_, "draw", G_CALLBACK(&TrayPreview::onDraw), this);
    g_signal_connect(area_, "button-press-event", G_CALLBACK(&TrayPreview::onButton), this);
    g_signal_connect(area_, "button-release-event", G_CALLBACK(&TrayPreview::onButton), this);
    showTip(icon.szTip);
    update(icon, place);
    gtk_widget_show_all(window_);
}

TrayPreview::~TrayPreview() {
    g_signal_handlers_disconnect_by_data(area_, this);
    gtk_widget_destroy(window_);
}

void TrayPreview::update(const NotifyIconData& icon, const Rect& place) {
    if (place != place_) {
        gtk_widget_set_size_request(area_, place.width(), place.height());
        gtk_window_move(GTK_WINDOW(window_), place.left, place.top);
        place_ = place;
    }
    if (icon.szTip != icon_.szTip) showTip(icon.szTip);
    if (icon.hIcon != icon_.hIcon || icon.iconIndex != icon_.iconIndex) gtk_widget_queue_draw(area_);
    icon_ = icon;
}

void TrayPreview::showTip(const std::wstring& tip) {
    const auto text = narrow(tip);
    gtk_widget_set_tooltip_text(area_, text.c_str());
    // Named after its tip, the window can be found by the state it shows (xdotool search --name).
    gtk_window_set_title(GTK_WINDOW(window_), text.c_str());
}

int TrayPreview::onDraw(GtkWidget*, void* cr_pointer, void* self_pointer) {
    auto& self = *static_cast<TrayPreview*>(self_pointer);
    auto* cr = static_cast<cairo_t*>(cr_pointer);
    // Without a picture the icon is a grey square, so it can still be seen and clicked.
    cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
    cairo_paint(cr);
    const auto list = imageListData(self.icon_.hIcon);
    if (!list || self.icon_.iconIndex < 0 || static_cast<std::size_t>(self.icon_.iconIndex) >= list->images.size()) {
        return TRUE;
    }
    const Image& image = list->images[static_cast<std::size_t>(self.icon_.iconIndex)];
    if (image.width <= 0 || image.height <= 0) return TRUE;
    cairo_surface_t* surface = surfaceOf(image);
    cairo_scale(cr, static_cast<double>(self.place_.width()) / image.width,
                static_cast<double>(self.place_.height()) / image.height);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_surface_destroy(surface);
    return TRUE;
}

int TrayPreview::onButton(GtkWidget*, void* event, void* self) {
    static_cast<TrayPreview*>(self)->onButtonEvent(event);
    return TRUE;
}

}  // namespace platform::ui::host
