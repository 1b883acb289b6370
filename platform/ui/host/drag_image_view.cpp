#include "platform/ui/host/drag_image_view.hpp"

#include "platform/ui/host/cairo_pictures.hpp"

#include <gtk/gtk.h>

namespace platform::ui::host {

DragImageView::DragImageView() {
    window_ = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_widget_set_app_paintable(window_, TRUE);
    g_signal_connect(window_, "draw", G_CALLBACK(&DragImageView::onDraw), this);
    gtk_widget_realize(window_);
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_input_shape_combine_region(window_, nothing);
    cairo_region_destroy(nothing);
}

DragImageView::~DragImageView() {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
}

void DragImageView::sync(WindowSystem& ui) {
    const auto state = imageListDragState();
    std::optional<ImageListData> list;
    if (state && state->shown) list = imageListData(state->list);
    if (!list || state->index < 0 || static_cast<std::size_t>(state->index) >= list->images.size()) {
        if (shown_) gtk_widget_hide(window_);
        shown_ = false;
        return;
    }
    const Image& image = list->images[static_cast<std::size_t>(state->index)];
    // DragEnter's coordinates are relative to the lock window's top-left corner, or the screen's.
    Point at = state->position;
    if (state->lock) {
        const Rect lock = ui.getWindowRect(state->lock);
        at = Point{lock.left + at.x, lock.top + at.y};
    }
    const Rect place{at.x - state->hotspot.x, at.y - state->hotspot.y, at.x - state->hotspot.x + image.width,
                     at.y - state->hotspot.y + image.height};
    if (place.width() != place_.width() || place.height() != place_.height()) {
        gtk_window_resize(GTK_WINDOW(window_), std::max(place.width(), 1), std::max(place.height(), 1));
    }
    if (place.left != place_.left || place.top != place_.top || !shown_) {
        gtk_window_move(GTK_WINDOW(window_), place.left, place.top);
    }
    if (image.pixels != image_.pixels || image.width != image_.width) {
        image_ = image;
        gtk_widget_queue_draw(window_);
    }
    place_ = place;
    if (!shown_) gtk_widget_show(window_);
    shown_ = true;
}

std::optional<Rect> DragImageView::shownAt() const {
    if (!shown_) return std::nullopt;
    return place_;
}

int DragImageView::onDraw(GtkWidget*, void* cr_pointer, void* self_pointer) {
    auto& self = *static_cast<DragImageView*>(self_pointer);
    auto* cr = static_cast<cairo_t*>(cr_pointer);
    // Without a compositor nothing shows through a window: the image's clear parts are white.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_surface_t* surface = surfaceOf(self.image_);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_surface_destroy(surface);
    return TRUE;
}

}  // namespace platform::ui::host
