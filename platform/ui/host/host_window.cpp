#include "platform/ui/host/host_window.hpp"

#include "platform/ui/controls/common_controls.hpp"
#include "platform/ui/controls/edit_control.hpp"
#include "platform/ui/host/cairo_pictures.hpp"

#include <gdk/gdkx.h>
#include "platform/ui/wide_text.hpp"

#include <gtk/gtk.h>

#include <algorithm>


namespace platform::ui::host {

namespace {

MouseButton buttonOf(guint button) {
    switch (button) {
        case 2: return MouseButton::Middle;
        case 3: return MouseButton::Right;
        default: return MouseButton::Left;
    }
}

}  // namespace

HostWindow::HostWindow(HostContext& context, Hwnd hwnd, bool shown) : context_(context), hwnd_(hwnd) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    const DWORD ex_style = context_.ui.exStyle(hwnd);
    if (ex_style & WS_EX_TOPMOST) gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    if (ex_style & WS_EX_NOACTIVATE) gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
    if (ex_style & WS_EX_TOOLWINDOW) {
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
        gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_UTILITY);
    }
    area_ = gtk_drawing_area_new();
    gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                     GDK_SCROLL_MASK | GDK_LEAVE_NOTIFY_MASK);
    gtk_container_add(GTK_CONTAINER(window_), area_);
    gtk_widget_add_events(window_, GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK |
                                       GDK_STRUCTURE_MASK);
    g_signal_connect(area_, "draw", G_CALLBACK(&HostWindow::onDraw), this);
    g_signal_connect(area_, "button-press-event", G_CALLBACK(&HostWindow::onButton), this);
    g_signal_connect(area_, "button-release-event", G_CALLBACK(&HostWindow::onButton), this);
    g_signal_connect(area_, "motion-notify-event", G_CALLBACK(&HostWindow::onMotion), this);
    g_signal_connect(area_, "scroll-event", G_CALLBACK(&HostWindow::onScroll), this);
    g_signal_connect(area_, "leave-notify-event", G_CALLBACK(&HostWindow::onLeave), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(&HostWindow::onKey), this);
    g_signal_connect(window_, "key-release-event", G_CALLBACK(&HostWindow::onKey), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(&HostWindow::onFocusIn), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(&HostWindow::onFocusOut), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&HostWindow::onDelete), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(&HostWindow::onConfigure), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(&HostWindow::onMap), this);
    const Rect rect = context_.ui.getWindowRect(hwnd);
    place(rect, context_.ui.getWindowText(hwnd));
    // place() moves only on a change; a window at the origin must still not be left to the
    // window manager's placement.
    gtk_window_move(GTK_WINDOW(window_), rect.left, rect.top);
    if (shown) {
        gtk_widget_show_all(window_);
    } else {
        gtk_widget_show(area_);
        gtk_widget_realize(window_);
        visible_ = false;
    }
}

HostWindow::~HostWindow() {
    g_signal_handlers_disconnect_by_data(area_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
}

void HostWindow::place(const Rect& rect, const std::wstring& title) {
    if (title != title_ || !gtk_window_get_title(GTK_WINDOW(window_))) {
        title_ = title;
        gtk_window_set_title(GTK_WINDOW(window_), narrow(title).c_str());
    }
    if (rect == rect_) return;
    if (rect.width() != rect_.width() || rect.height() != rect_.height()) {
        gtk_widget_set_size_request(area_, std::max(rect.width(), 1), std::max(rect.height(), 1));
        gtk_window_resize(GTK_WINDOW(window_), std::max(rect.width(), 1), std::max(rect.height(), 1));
    }
    if (rect.left != rect_.left || rect.top != rect_.top) gtk_window_move(GTK_WINDOW(window_), rect.left, rect.top);
    rect_ = rect;
}

void HostWindow::show(Snapshot& picture) {
    if (picture.width == picture_.width && picture.height == picture_.height && picture.pixels == picture_.pixels) return;
    std::swap(picture_, picture);
    applyComposition();
    gtk_widget_queue_draw(area_);
}

void HostWindow::applyComposition() {
    auto& ui = system();
    auto region = ui.getWindowRgn(hwnd_);
    auto layers = (ui.exStyle(hwnd_) & WS_EX_LAYERED) ? ui.getLayeredWindowAttributes(hwnd_) : std::nullopt;
    const bool keyed = layers && (layers->flags & LWA_COLORKEY);
    if (!region && !keyed && !shaped_ && !shaped_layers_) return;
    gtk_widget_set_opacity(window_, layers && (layers->flags & LWA_ALPHA) ? layers->alpha / 255.0 : 1.0);
    if (!region && !keyed) {
        gtk_widget_shape_combine_region(window_, nullptr);
        shaped_ = false;
    } else {
        // Runs of shown pixels, row by row: inside the region and not of the key colour.
        const std::uint32_t key = keyed ? (((layers->color_key & 0xFF) << 16) | (layers->color_key & 0xFF00) |
                                           ((layers->color_key >> 16) & 0xFF))
                                        : 0;
        cairo_region_t* shape = cairo_region_create();
        for (int y = 0; y < picture_.height; ++y) {
            int run = -1;
            for (int x = 0; x <= picture_.width; ++x) {
                bool shown = x < picture_.width;
                if (shown && region)
                    shown = std::any_of(region->begin(), region->end(), [&](const Rect& r) { return r.contains({x, y}); });
                if (shown && keyed) shown = (picture_.at(x, y) & 0xFFFFFF) != key;
                if (shown && run < 0) run = x;
                if (!shown && run >= 0) {
                    const cairo_rectangle_int_t piece{run, y, x - run, 1};
                    cairo_region_union_rectangle(shape, &piece);
                    run = -1;
                }
            }
        }
        gtk_widget_shape_combine_region(window_, shape);
        cairo_region_destroy(shape);
        shaped_ = true;
    }
    shaped_layers_ = layers;
}

void HostWindow::setCovered(std::vector<Rect> covered) {
    if (covered == covered_) return;
    // What a surface no longer covers shows the picture again.
    const bool uncovered = std::any_of(covered_.begin(), covered_.end(), [&](const Rect& rect) {
        return std::find(covered.begin(), covered.end(), rect) == covered.end();
    });
    covered_ = std::move(covered);
    if (uncovered) gtk_widget_queue_draw(area_);
}

void HostWindow::setVisible(bool visible) {
    if (visible == visible_) return;
    visible_ = visible;
    if (visible) {
        gtk_window_move(GTK_WINDOW(window_), rect_.left, rect_.top);
        gtk_widget_show(window_);
    } else {
        gtk_widget_hide(window_);
    }
}

void HostWindow::beginMove(unsigned button, Point root, std::uint32_t time) {
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(button), root.x, root.y, time);
}

void HostWindow::present() { gtk_window_present(GTK_WINDOW(window_)); }

bool HostWindow::hasFocus() const { return gtk_window_has_toplevel_focus(GTK_WINDOW(window_)); }

unsigned long HostWindow::xid() const {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    return gdk ? gdk_x11_window_get_xid(gdk) : 0;
}

Point HostWindow::toScreen(double x, double y) const {
    return Point{rect_.left + static_cast<int>(x), rect_.top + static_cast<int>(y)};
}

int HostWindow::onDraw(GtkWidget*, void* cr_pointer, void* self_pointer) {
    auto& self = *static_cast<HostWindow*>(self_pointer);
    auto* cr = static_cast<cairo_t*>(cr_pointer);
    const Snapshot& picture = self.picture_;
    if (picture.width <= 0 || picture.height <= 0) return TRUE;
    // Painted from the picture's own memory: a copy into a fresh surface at each draw costs a
    // window the size of the screen tens of milliseconds of first touches.
    cairo_surface_t* surface = surfaceOver(picture);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    // Only what no native surface covers, one rectangle at a time: a single fill would send the
    // display the picture over their whole extent, a screenful for a mirroring window, when it
    // is first shown.
    const cairo_rectangle_int_t whole{0, 0, picture.width, picture.height};
    cairo_region_t* shown = cairo_region_create_rectangle(&whole);
    for (const Rect& covered : self.covered_) {
        const cairo_rectangle_int_t hidden{covered.left, covered.top, covered.width(), covered.height()};
        cairo_region_subtract_rectangle(shown, &hidden);
    }
    for (int i = 0; i < cairo_region_num_rectangles(shown); ++i) {
        cairo_rectangle_int_t part{};
        cairo_region_get_rectangle(shown, i, &part);
        cairo_rectangle(cr, part.x, part.y, part.width, part.height);
        cairo_fill(cr);
    }
    cairo_region_destroy(shown);
    cairo_surface_destroy(surface);
    return TRUE;
}

int HostWindow::onButton(GtkWidget*, void* event_pointer, void* self_pointer) {
    auto& self = *static_cast<HostWindow*>(self_pointer);
    const auto* event = static_cast<const GdkEventButton*>(event_pointer);
    // GDK adds its own double and triple presses after the plain ones; the router counts clicks itself.
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return TRUE;
    const Point at = self.toScreen(event->x, event->y);
    const MouseButton button = buttonOf(event->button);
    const ButtonAction action = event->type == GDK_BUTTON_PRESS ? ButtonAction::Press : ButtonAction::Release;
    const unsigned state = event->state;
    const std::uint32_t time = event->time;
    const guint gdk_button = event->button;
    const Point root{static_cast<int>(event->x_root), static_cast<int>(event->y_root)};
    HostContext& context = self.context_;
    const Hwnd hwnd = self.hwnd_;
    context.defer([&context, hwnd, at, button, action, state, time, gdk_button, root] {
        const PointerTarget where = context.router.button(hwnd, at, button, action, state, time);
        if (where == PointerTarget::Caption && action == ButtonAction::Press && button == MouseButton::Left) {
            if (!context.caption_press || !context.caption_press(hwnd, at)) context.begin_move(hwnd, gdk_button, root, time);
        }
    });
    return TRUE;
}

int HostWindow::onMotion(GtkWidget*, void* event_pointer, void* self_pointer) {
    auto& self = *static_cast<HostWindow*>(self_pointer);
    const auto* event = static_cast<const GdkEventMotion*>(event_pointer);
    const Point at = self.toScreen(event->x, event->y);
    const unsigned state = event->state;
    HostContext& context = self.context_;
    const Hwnd hwnd = self.hwnd_;
    context.defer([&context, hwnd, at, state] { context.router.move(hwnd, at, state); });
    return TRUE;
}

int HostWindow::onLeave(GtkWidget*, void* event_pointer, void* self_pointer) {
    auto& self = *static_cast<HostWindow*>(self_pointer);
    const auto* event = static_cast<const GdkEventCrossing*>(event_pointer);
    // Into a native child (a renderer's surface) is still over the window; a grab's crossings are
    // not the pointer moving.
    if (event->detail == GDK_NOTIFY_INFERIOR || event->mode != GDK_CROSSING_NORMAL) return FALSE;
    const Point root{static_cast<int>(event->x_root), static_cast<int>(event->y_root)};
    HostContext& context = self.context_;
    context.defer([&context, root] { context.router.leave(root); });
    return FALSE;
}

int HostWindow::onScroll(GtkWidget*, void* event_pointer, void* self_pointer) {
    auto& self = *static_cast<HostWindow*>(self_pointer);
    const auto* event = static_cast<const GdkEventScroll*>(event_pointer);
    int steps = 0;
    bool horizontal = false;
    switch (event->direction) {
        case GDK_SCROLL_UP: steps = 1; break;
        case GDK_SCROLL_DOWN: steps = -1; break;
        case GDK_SCROLL_LEFT: steps = -1; horizontal = true; break;
        case GDK_SCROLL_RIGHT: steps = 1; horizontal = true; break;
        default: return TRUE;
    }
    const Point at = self.toScreen(event->x, event->y);
    const unsigned state = event->state;
    HostContext& context = self.context_;
    const Hwnd hwnd = self.hwnd_;
    context.defer([&context, hwnd, at, steps, horizontal, state] { context.router.wheel(hwnd, at, steps, horizontal, state); });
    return TRUE;
}

int HostWindow::onKey(GtkWidget*, void* event_pointer, void* self_pointer) {
    auto& self = *static_cast<HostWindow*>(self_pointer);
    const auto* event = static_cast<const GdkEventKey*>(event_pointer);
    KeyEvent key;
    key.keycode = event->hardware_keycode;
    key.state = event->state;
    key.down = event->type == GDK_KEY_PRESS;
    // The virtual key is the key's own, whatever Shift makes it type.
    guint base = event->keyval;
    gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(gdk_display_get_default()), event->hardware_keycode,
                                        static_cast<GdkModifierType>(0), event->group, &base, nullptr, nullptr, nullptr);
    key.keysym = base;
    key.text = gdk_keyval_to_unicode(event->keyval);
    if (key.down) {
        key.repeat = !self.keys_down_.insert(key.keycode).second;
    } else {
        self.keys_down_.erase(key.keycode);
    }
    HostContext& context = self.context_;
    context.defer([&context, key] { context.router.key(key); });
    return TRUE;
}

int HostWindow::onFocusIn(GtkWidget*, void*, void* self_pointer) {
    auto& self = *static_cast<HostWindow*>(self_pointer);
    HostContext& context = self.context_;
    const Hwnd hwnd = self.hwnd_;
    context.defer([&context, hwnd] {
        if (context.ui.isWindow(hwnd) && context.ui.getActiveWindow() != hwnd) context.ui.setActiveWindow(hwnd);
    });
    return FALSE;
}

int HostWindow::onFocusOut(GtkWidget*, void*, void* self_pointer) {
    auto& self = *static_cast<HostWindow*>(self_pointer);
    // Keys held while the focus leaves are released elsewhere; forget them here.
    std::set<std::uint32_t> held;
    held.swap(self.keys_down_);
    if (!held.empty()) {
        self.context_.defer([] {
            setKeyPressed(VK_SHIFT, false);
            setKeyPressed(VK_CONTROL, false);
        });
    }
    return FALSE;
}

int HostWindow::onDelete(GtkWidget*, void*, void* self_pointer) {
    auto& self = *static_cast<HostWindow*>(self_pointer);
    HostContext& context = self.context_;
    const Hwnd hwnd = self.hwnd_;
    context.defer([&context, hwnd] { context.ui.postMessage(hwnd, WM_CLOSE, 0, 0); });
    return TRUE;  // the model decides whether the window goes
}

int HostWindow::onMap(GtkWidget*, void*, void* self_pointer) {
    auto& self = *static_cast<HostWindow*>(self_pointer);
    // The X server gives the input focus only to a window it shows: an activation of the model
    // that came before the window was mapped takes effect now.
    if (self.context_.ui.getActiveWindow() == self.hwnd_) self.present();
    return FALSE;
}

int HostWindow::onConfigure(GtkWidget*, void* event_pointer, void* self_pointer) {
    auto& self = *static_cast<HostWindow*>(self_pointer);
    const auto* event = static_cast<const GdkEventConfigure*>(event_pointer);
    // Our own moves come back as configure events too; only a move by the user or the window
    // manager changes the model.
    if (event->x == self.rect_.left && event->y == self.rect_.top) return FALSE;
    const int x = event->x;
    const int y = event->y;
    self.rect_.offset(x - self.rect_.left, y - self.rect_.top);
    HostContext& context = self.context_;
    const Hwnd hwnd = self.hwnd_;
    context.defer([&context, hwnd, x, y] {
        if (context.ui.isWindow(hwnd)) {
            context.ui.setWindowPos(hwnd, HWND_TOP, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    });
    return FALSE;
}

}  // namespace platform::ui::host
