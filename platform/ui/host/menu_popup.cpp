#include "platform/ui/host/menu_popup.hpp"

#include "platform/ui/host/cairo_pictures.hpp"
#include "platform/ui/render/renderer.hpp"

#include <gtk/gtk.h>

#include <algorithm>

namespace platform::ui::host {

MenuPopup::MenuPopup(HostContext& context) : context_(context), thread_(std::this_thread::get_id()) {}

MenuPopup::~MenuPopup() { closeFrom(0); }

bool MenuPopup::beginMenu(HMenu menu, Point at) {
    if (std::this_thread::get_id() != thread_ || getMenuItemCount(menu) <= 0) return false;
    closeFrom(0);
    choice_.reset();
    pressed_ = false;
    mapped_ = false;
    const auto monitors = context_.ui.monitors();
    dpi_ = USER_DEFAULT_SCREEN_DPI;
    for (const auto& monitor : monitors)
        if (monitor.monitor.contains(at)) dpi_ = monitor.dpi;
    open(menu, at, nullptr);
    g_signal_connect(levels_.front()->window, "map-event", G_CALLBACK(&MenuPopup::onMapped), this);
    return true;
}

int MenuPopup::onMapped(GtkWidget* widget, void*, void* self_pointer) {
    auto& self = *static_cast<MenuPopup*>(self_pointer);
    self.mapped_ = true;
    if (self.choice_ || self.grabbed_) return FALSE;
    // Clicks elsewhere must reach the menu to dismiss it; events over its own levels still go to
    // the level under the pointer. A window can be grabbed only once it is on the screen.
    self.grabbed_ = gdk_seat_grab(gdk_display_get_default_seat(gdk_display_get_default()), gtk_widget_get_window(widget),
                                  GDK_SEAT_CAPABILITY_ALL, TRUE, nullptr, nullptr, nullptr, nullptr) == GDK_GRAB_SUCCESS;
    return FALSE;
}

std::optional<UINT> MenuPopup::menuChoice() {
    // Called from the menu loop, outside GTK's dispatch: the closed menu's windows can go now.
    if (choice_) closeFrom(0);
    return choice_;
}

void MenuPopup::cancelMenu() { finish(0); }

std::optional<Rect> MenuPopup::shownAt() const {
    if (levels_.empty() || choice_ || !mapped_) return std::nullopt;
    return levels_.front()->place;
}

Rect MenuPopup::screenOf(Point at) const {
    const auto monitors = context_.ui.monitors();
    for (const auto& monitor : monitors)
        if (monitor.monitor.contains(at)) return monitor.monitor;
    return monitors.empty() ? Rect{0, 0, 1 << 15, 1 << 15} : monitors.front().monitor;
}

void MenuPopup::open(HMenu menu, Point at, const Rect* beside) {
    auto level = std::make_unique<Level>();
    level->menu = menu;
    level->items = popupMenuItemRects(menu, dpi_);
    const Snapshot picture = renderPopupMenu(menu, dpi_);
    const int width = std::max(picture.width, 1);
    const int height = std::max(picture.height, 1);
    // Kept on the screen as Windows keeps a popup menu: to the other side of the point (or of
    // the parent level) where it would pass the edge.
    const Rect screen = screenOf(at);
    int left = at.x;
    if (left + width > screen.right) left = beside ? beside->left - width : at.x - width;
    int top = at.y;
    if (top + height > screen.bottom) top = beside ? screen.bottom - height : at.y - height;
    left = std::max(left, static_cast<int>(screen.left));
    top = std::max(top, static_cast<int>(screen.top));
    level->place = Rect{left, top, left + width, top + height};

    GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
    level->window = window;
    gtk_widget_set_app_paintable(window, TRUE);
    gtk_widget_add_events(window, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                      GDK_KEY_PRESS_MASK);
    gtk_widget_set_size_request(window, width, height);
    gtk_window_move(GTK_WINDOW(window), left, top);
    g_signal_connect(window, "draw", G_CALLBACK(&MenuPopup::onDraw), this);
    g_signal_connect(window, "motion-notify-event", G_CALLBACK(&MenuPopup::onMotion), this);
    g_signal_connect(window, "button-press-event", G_CALLBACK(&MenuPopup::onButton), this);
    g_signal_connect(window, "button-release-event", G_CALLBACK(&MenuPopup::onButton), this);
    g_signal_connect(window, "key-press-event", G_CALLBACK(&MenuPopup::onKey), this);
    levels_.push_back(std::move(level));
    gtk_widget_show(window);
}

void MenuPopup::closeFrom(std::size_t level) {
    while (levels_.size() > level) {
        GtkWidget* window = levels_.back()->window;
        g_signal_handlers_disconnect_by_data(window, this);
        gtk_widget_destroy(window);
        levels_.pop_back();
    }
}

void MenuPopup::finish(UINT choice) {
    if (choice_) return;
    choice_ = choice;
    if (grabbed_) gdk_seat_ungrab(gdk_display_get_default_seat(gdk_display_get_default()));
    grabbed_ = false;
    // Destroying a window from its own handler is left to menuChoice(); hidden, it is gone for the user.
    for (auto& level : levels_) gtk_widget_hide(level->window);
}

std::pair<int, int> MenuPopup::hit(Point screen) const {
    for (std::size_t i = levels_.size(); i-- > 0;) {
        const Level& level = *levels_[i];
        if (!level.place.contains(screen)) continue;
        const Point inside{screen.x - level.place.left, screen.y - level.place.top};
        for (std::size_t item = 0; item < level.items.size(); ++item)
            if (level.items[item].contains(inside)) return {static_cast<int>(i), static_cast<int>(item)};
        return {static_cast<int>(i), -1};
    }
    return {-1, -1};
}

void MenuPopup::pointerAt(Point screen, bool released) {
    if (choice_) return;
    const auto [index, item] = hit(screen);
    if (index < 0) {
        // The release of the press that opened the menu (on a menu bar or a drop-down button)
        // keeps it open; a click of its own elsewhere dismisses it.
        if (released && pressed_) finish(0);
        return;
    }
    Level& level = *levels_[static_cast<std::size_t>(index)];
    const auto items = menuItems(level.menu).value_or(std::vector<MenuItemState>{});
    const MenuItemState* state =
        item >= 0 && static_cast<std::size_t>(item) < items.size() ? &items[static_cast<std::size_t>(item)] : nullptr;
    const bool usable = state && !(state->flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED));
    const int hot = usable ? item : -1;
    if (hot != level.hot) {
        level.hot = hot;
        gtk_widget_queue_draw(level.window);
        closeFrom(static_cast<std::size_t>(index) + 1);
        if (usable && state->submenu) {
            const Rect& rect = level.items[static_cast<std::size_t>(item)];
            const Rect parent = level.place;
            open(state->submenu, Point{parent.right, parent.top + rect.top}, &parent);
        }
    }
    if (released && usable && !state->submenu) finish(state->id);
}

int MenuPopup::onDraw(GtkWidget* widget, void* cr_pointer, void* self_pointer) {
    auto& self = *static_cast<MenuPopup*>(self_pointer);
    for (const auto& level : self.levels_) {
        if (level->window != widget) continue;
        cairo_surface_t* surface = surfaceOf(renderPopupMenu(level->menu, self.dpi_, level->hot));
        auto* cr = static_cast<cairo_t*>(cr_pointer);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_paint(cr);
        cairo_surface_destroy(surface);
    }
    return TRUE;
}

int MenuPopup::onMotion(GtkWidget*, void* event_pointer, void* self) {
    const auto* event = static_cast<const GdkEventMotion*>(event_pointer);
    static_cast<MenuPopup*>(self)->pointerAt(Point{static_cast<int>(event->x_root), static_cast<int>(event->y_root)}, false);
    return TRUE;
}

int MenuPopup::onButton(GtkWidget*, void* event_pointer, void* self) {
    const auto* event = static_cast<const GdkEventButton*>(event_pointer);
    // A press only moves the highlight; the release chooses, as in Windows' menus.
    if (event->type == GDK_BUTTON_PRESS) static_cast<MenuPopup*>(self)->pressed_ = true;
    static_cast<MenuPopup*>(self)->pointerAt(Point{static_cast<int>(event->x_root), static_cast<int>(event->y_root)},
                                            event->type == GDK_BUTTON_RELEASE);
    return TRUE;
}

int MenuPopup::onKey(GtkWidget*, void* event_pointer, void* self) {
    const auto* event = static_cast<const GdkEventKey*>(event_pointer);
    if (event->keyval == GDK_KEY_Escape) static_cast<MenuPopup*>(self)->finish(0);
    return TRUE;
}

}  // namespace platform::ui::host
