#include "platform/ui/host/host.hpp"

#include "core/log.hpp"
#include "platform/ui/controls/tray_icon.hpp"
#include "platform/ui/host/clipboard_bridge.hpp"
#include "platform/ui/host/drag_image_view.hpp"
#include "platform/ui/host/drag_source_bridge.hpp"
#include "platform/ui/host/drop_bridge.hpp"
#include "platform/ui/host/host_window.hpp"
#include "platform/ui/host/menu_popup.hpp"
#include "platform/ui/host/monitor_layout.hpp"
#include "platform/ui/host/tray_preview.hpp"
#include "platform/ui/host/selection_formats.hpp"
#include "platform/ui/host/tray_status_icon.hpp"
#include "platform/ui/mouse_buttons.hpp"
#include "platform/ui/render/message_box_dialog.hpp"
#include "platform/ui/wide_text.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

namespace platform::ui::host {

namespace {

constexpr const wchar_t* kPumpClass = L"VelmarHostPump";
constexpr std::uintptr_t kPumpTimer = 1;
// Asks the pump window to open the menu-bar item pressed: its menu loop runs in a window
// procedure of its own, not inside the pump that saw the press.
constexpr UINT kOpenMenuBarItem = WM_USER + 1;
// Asks the pump window to run the next piece of GTK's queued work, behind what the last one posted.
constexpr UINT kRunQueuedWork = WM_USER + 2;

// Opens the X display through GTK, the named one or $DISPLAY.
core::Result<void> openDisplay(const std::string& display) {
    // GTK opens its display once per process; a later host finds it open.
    static std::once_flag setup;
    std::call_once(setup, [] {
        // The model draws in device pixels and scales by DPI itself: GDK must not scale again.
        g_setenv("GDK_SCALE", "1", TRUE);
        g_setenv("GDK_DPI_SCALE", "1", TRUE);
        gdk_set_allowed_backends("x11");
        // The model's text is Unicode, and GTK hands it to X as the locale's characters: in a
        // locale that is not UTF-8 (the C locale of a bare environment) a Hangul window name
        // cannot be stored in WM_NAME and the window goes unnamed there. The user's locale is
        // taken as GTK would take it, with only its character type made UTF-8 where it is not.
        gtk_disable_setlocale();
        std::setlocale(LC_ALL, "");
        if (std::string_view(nl_langinfo(CODESET)) != "UTF-8") std::setlocale(LC_CTYPE, "C.UTF-8");
    });
    std::string program = "velmar";
    std::string flag = "--display";
    std::string name = display;
    std::vector<char*> args{program.data()};
    if (!name.empty()) {
        args.push_back(flag.data());
        args.push_back(name.data());
    }
    args.push_back(nullptr);
    int argc = static_cast<int>(args.size()) - 1;
    char** argv = args.data();
    if (!gtk_init_check(&argc, &argv) || !gdk_display_get_default()) {
        return core::makeError(std::errc::no_such_device, "no X display to show windows on");
    }
    return {};
}

// The monitors of the open display, at the DPI of its Xft.dpi.
std::vector<MonitorInfo> openDisplayMonitors() {
    GdkDisplay* display = gdk_display_get_default();
    std::vector<DisplayMonitor> found;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle geometry{};
        GdkRectangle work{};
        gdk_monitor_get_geometry(monitor, &geometry);
        gdk_monitor_get_workarea(monitor, &work);
        found.push_back(DisplayMonitor{
            Rect{geometry.x, geometry.y, geometry.x + geometry.width, geometry.y + geometry.height},
            Rect{work.x, work.y, work.x + work.width, work.y + work.height}, gdk_monitor_is_primary(monitor) != FALSE});
    }
    gint xft_dpi = -1;
    g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &xft_dpi, nullptr);
    return monitorsFromDisplay(found, xft_dpi);
}

}  // namespace

struct Host::Impl {
    struct NativeChild {
        Hwnd top;
        unsigned long xid = 0;
        Rect rect;  // in the top-level window
        bool mapped = false;
    };

    Impl(WindowSystem& ui, Options opts)
        : options(std::move(opts)), context(ui, options.drives_dir), seen_placements(ui.cursorPlacements()) {}
    ~Impl();

    void pump();
    void runQueuedWork();
    void sync();
    // The model's windows on the X server now: a program is about to have one clicked there.
    void flushToDisplay();
    void syncFocus(Hwnd active);
    void syncPointer();
    void followDisplayPointer();
    // The model's cursor shape over the program's windows: SetCursor(NULL) draws none until a
    // shape is set again.
    void syncCursorShape();
    GdkCursor* xCursorOf(HCursor shape);
    void syncTrays();
    void syncNativeChildren();
    void confinePointer();
    bool captionPress(Hwnd top, Point screen);
    void openMenuBarItem();
    void applyMonitors();
    Rect childRect(Hwnd top, Hwnd child) const;
    std::unique_ptr<HostWindow> makeWindow(Hwnd top, bool shown);
    Display* xDisplay() const { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }
    bool trayHostPresent() const;

    static LResult pumpProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam);
    static void onMonitorsChanged(GdkScreen*, void* self);
    static void onDpiChanged(GObject*, GParamSpec*, void* self);

    Options options;
    HostContext context;
    Hwnd pump_window;
    // kRunQueuedWork is in the model's queue: the queued work waits for it, not for the pump.
    bool queued_work_posted = false;
    std::map<Hwnd, std::unique_ptr<HostWindow>> windows;
    std::unique_ptr<ClipboardBridge> clipboard;
    std::unique_ptr<DragImageView> drag_image;
    std::unique_ptr<DropBridge> drops;
    std::unique_ptr<DragSourceBridge> drags;
    std::unique_ptr<MenuPopup> menus;
    std::map<std::pair<Hwnd, UINT>, std::unique_ptr<TrayIconView>> trays;
    std::map<Hwnd, NativeChild> native_children;
    Hwnd last_active;
    // The active window while its host window had the X focus: when the focus then goes to
    // another program, the model's window is deactivated as a click elsewhere does on Windows.
    Hwnd focused_active;
    // Where the X pointer was at the last pump; the model's cursor follows it everywhere, not only
    // over the host's windows.
    std::optional<Point> last_pointer;
    // The pointer is being synced: the model's cursor, read meanwhile, is what it holds.
    bool syncing_pointer = false;
    // Syncs running: a nested loop that drawing ran may ask for a flush amid one.
    int sync_depth = 0;
    // The programs' placements of the cursor that the display's pointer has followed.
    std::uint64_t seen_placements = 0;
    // The shape each window's pointer shows, and the X cursors made for the shapes.
    std::map<Hwnd, HCursor> pointer_shapes;
    std::map<HCursor, GdkCursor*> x_cursors;
    std::chrono::steady_clock::time_point last_render;
    // Memory for the next window drawn: the repaints reuse it rather than touching fresh pages,
    // which costs a window the size of the screen tens of milliseconds each time.
    Snapshot spare_picture;
    // The menu-bar item pressed last, until the pump window opens its menu below it.
    struct MenuBarItem {
        Hwnd top;
        int index = 0;
        Point below;  // screen point under the item's left edge
    };
    std::optional<MenuBarItem> menu_bar_item;
    unsigned long monitors_handler = 0;
    unsigned long dpi_handler = 0;
};

Host::Impl::~Impl() {
    if (pump_window && context.ui.isWindow(pump_window)) context.ui.destroyWindow(pump_window);
    if (monitors_handler) g_signal_handler_disconnect(gdk_screen_get_default(), monitors_handler);
    if (dpi_handler) g_signal_handler_disconnect(gtk_settings_get_default(), dpi_handler);
    for (auto& [child, native] : native_children) XDestroyWindow(xDisplay(), native.xid);
    native_children.clear();
    trays.clear();
    if (drags) setDragDisplay(nullptr);
    drags.reset();
    setMouseButtonQuery({});
    if (menus) {
        setMenuDisplay(nullptr);
        context.ui.setMessageBoxDisplay({});
    }
    menus.reset();
    if (drops) {
        for (auto& [top, window] : windows) drops->detach(window->widget());
    }
    windows.clear();
    drops.reset();
    drag_image.reset();
    clipboard.reset();
    for (auto& [shape, cursor] : x_cursors) g_object_unref(cursor);
    // Let the X server see the windows go before the display may be closed.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

LResult Host::Impl::pumpProc(Hwnd hwnd, UINT message, WParam wparam, LParam lparam) {
    auto& ui = system();
    if (message == WM_TIMER && wparam == kPumpTimer) {
        if (auto* self = reinterpret_cast<Impl*>(ui.getWindowLongPtr(hwnd, GWLP_USERDATA))) self->pump();
        return 0;
    }
    if (message == kRunQueuedWork) {
        if (auto* self = reinterpret_cast<Impl*>(ui.getWindowLongPtr(hwnd, GWLP_USERDATA))) {
            self->queued_work_posted = false;
            self->runQueuedWork();
            if (self->context.pending.empty()) self->sync();
        }
        return 0;
    }
    if (message == kOpenMenuBarItem) {
        if (auto* self = reinterpret_cast<Impl*>(ui.getWindowLongPtr(hwnd, GWLP_USERDATA))) self->openMenuBarItem();
        return 0;
    }
    return ui.defWindowProc(hwnd, message, wparam, lparam);
}

bool Host::Impl::captionPress(Hwnd top, Point screen) {
    auto& ui = context.ui;
    const Rect window = ui.getWindowRect(top);
    const Point inside{screen.x - window.left, screen.y - window.top};
    if (const auto box = captionCloseBox(top); box && box->contains(inside)) {
        ui.postMessage(top, WM_CLOSE, 0, 0);
        return true;
    }
    const auto bar = menuBarRect(top);
    if (!bar || !bar->contains(inside)) return false;
    const auto items = menuBarItemRects(getMenu(top), ui.getDpiForWindow(top));
    for (std::size_t i = 0; i < items.size(); ++i) {
        Rect item = items[i];
        item.offset(bar->left, bar->top);
        if (!item.contains(inside)) continue;
        menu_bar_item = MenuBarItem{top, static_cast<int>(i), Point{window.left + item.left, window.top + item.bottom}};
        ui.postMessage(pump_window, kOpenMenuBarItem, 0, 0);
        break;
    }
    // The bar's empty part does nothing, as on Windows; it never moves the window.
    return true;
}

void Host::Impl::openMenuBarItem() {
    if (!menu_bar_item) return;
    const MenuBarItem item = *menu_bar_item;
    menu_bar_item.reset();
    if (!context.ui.isWindow(item.top)) return;
    const HMenu menu = getMenu(item.top);
    if (menu == 0) return;
    if (const HMenu popup = getSubMenu(menu, item.index)) {
        // Its choice reaches the window as WM_COMMAND, as a menu bar's does.
        trackPopupMenu(popup, 0, item.below.x, item.below.y, item.top);
        return;
    }
    const UINT id = getMenuItemID(menu, item.index);
    if (id != 0 && id != 0xFFFFFFFF && !(getMenuState(menu, static_cast<UINT>(item.index), MF_BYPOSITION) & MF_GRAYED))
        context.ui.postMessage(item.top, WM_COMMAND, id, 0);
}

void Host::Impl::pump() {
    // Bounded: a flood of X events must not keep the model's own messages waiting.
    for (int i = 0; i < 256 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    if (!queued_work_posted) runQueuedWork();
    sync();
    for (int i = 0; i < 256 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

void Host::Impl::runQueuedWork() {
    if (context.pending.empty()) return;
    // Taken out before it runs: work may open a nested loop that pumps again.
    auto job = std::move(context.pending.front());
    context.pending.pop_front();
    job();
    // The rest runs once the model has handled what this piece posted, as Windows routes input
    // when the thread reads it: a key that enables a button and a click on it that came in one
    // batch must find the button enabled, not be hit-tested before the key has run.
    if (!context.pending.empty() && !queued_work_posted) {
        queued_work_posted = true;
        context.ui.postMessage(pump_window, kRunQueuedWork, 0, 0);
    }
}

void Host::Impl::syncFocus(Hwnd active) {
    auto& ui = context.ui;
    const auto it = windows.find(active);
    if (it != windows.end() && it->second->visible() && it->second->hasFocus()) {
        focused_active = active;
        return;
    }
    if (!active || focused_active != active) return;
    // X reports a pointer or keyboard grab (a popup menu) as no change of focus, so only another
    // program's window taking the focus gets here.
    for (const auto& [hwnd, window] : windows)
        if (window->visible() && window->hasFocus()) return;
    focused_active = {};
    ui.setActiveWindow({});
}

void Host::Impl::syncPointer() {
    if (syncing_pointer) return;
    syncing_pointer = true;
    followDisplayPointer();
    syncing_pointer = false;
}

void Host::Impl::followDisplayPointer() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return;
    int x = 0;
    int y = 0;
    // A program placed the cursor (SetCursorPos): the display's pointer goes there.
    if (const std::uint64_t placements = context.ui.cursorPlacements(); placements != seen_placements) {
        seen_placements = placements;
        const Point to = context.ui.getCursorPos();
        Display* display = xDisplay();
        XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, to.x, to.y);
        XFlush(display);
        last_pointer = to;
        return;
    }
    gdk_device_get_position(pointer, nullptr, &x, &y);
    const Point at{x, y};
    // Only a move is taken: the model's own placements of the cursor stay until the pointer moves.
    if (last_pointer == at) return;
    last_pointer = at;
    context.ui.followPointer(at);
}

void Host::Impl::syncCursorShape() {
    const HCursor shape = context.ui.getCursor();
    for (auto it = pointer_shapes.begin(); it != pointer_shapes.end();)
        it = windows.count(it->first) ? std::next(it) : pointer_shapes.erase(it);
    for (const auto& [hwnd, window] : windows) {
        GdkWindow* gdk_window = gtk_widget_get_window(window->widget());
        if (gdk_window == nullptr) continue;
        const auto shown = pointer_shapes.find(hwnd);
        if (shown != pointer_shapes.end() && shown->second == shape) continue;
        gdk_window_set_cursor(gdk_window, xCursorOf(shape));
        pointer_shapes[hwnd] = shape;
    }
}

GdkCursor* Host::Impl::xCursorOf(HCursor shape) {
    if (auto made = x_cursors.find(shape); made != x_cursors.end()) return made->second;
    GdkDisplay* display = gdk_display_get_default();
    GdkCursor* cursor = nullptr;
    // The theme's name first; a display without cursor themes has the core font's shapes.
    const char* name = nullptr;
    if (shape == kNoCursor) {
        cursor = gdk_cursor_new_for_display(display, GDK_BLANK_CURSOR);
    } else if (shape == IDC_NO) {
        name = "crossed_circle";
        cursor = gdk_cursor_new_from_name(display, "not-allowed");
        if (cursor == nullptr) cursor = gdk_cursor_new_for_display(display, GDK_X_CURSOR);
    } else {
        name = "left_ptr";
        cursor = gdk_cursor_new_for_display(display, GDK_LEFT_PTR);
    }
    // Named for what reads the pointer's shape from X (screen readers, recorders, the tests): a
    // shape from the core font carries no name of its own.
    if (cursor != nullptr && name != nullptr) {
        if (const Cursor xid = gdk_x11_cursor_get_xcursor(cursor); xid != None) XFixesSetCursorName(xDisplay(), xid, name);
    }
    x_cursors.emplace(shape, cursor);
    return cursor;
}

void Host::Impl::flushToDisplay() {
    // The running sync shows the windows itself once its drawing is done.
    if (sync_depth > 0) return;
    sync();
    XSync(xDisplay(), False);
}

void Host::Impl::sync() {
    ++sync_depth;
    auto& ui = context.ui;
    std::vector<Hwnd> shown;
    for (Hwnd top : ui.topLevelWindows()) {
        if (top == pump_window || ui.isRemoteWindow(top) || !ui.isOwnThread(top)) continue;
        if (ui.isWindowVisible(top)) shown.push_back(top);
    }
    for (auto it = windows.begin(); it != windows.end();) {
        if (!ui.isWindow(it->first)) {
            drops->detach(it->second->widget());
            it = windows.erase(it);
        } else {
            if (std::find(shown.begin(), shown.end(), it->first) == shown.end()) it->second->setVisible(false);
            ++it;
        }
    }
    const auto now = std::chrono::steady_clock::now();
    const bool repaint = context.repaints_due > 0 || now - last_render >= options.repaint_interval;
    if (repaint) {
        last_render = now;
        if (context.repaints_due > 0) --context.repaints_due;
    }
    // Back to front, so that windows made now stack as the model has them.
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
        const Hwnd top = *it;
        auto& window = windows[top];
        const bool fresh = !window;
        if (fresh) window = makeWindow(top, true);
        window->place(ui.getWindowRect(top), ui.getWindowText(top));
        window->setVisible(true);
        if (fresh || repaint) {
            // Drawing asks the parents of custom-drawn controls, whose answer may run a nested
            // loop that changes the window list: look the window up again afterwards.
            // Taken out while in use: a sync that the drawing's nested loop runs draws into
            // memory of its own.
            Snapshot picture = std::move(spare_picture);
            renderWindow(top, picture);
            if (auto again = windows.find(top); again != windows.end()) again->second->show(picture);
            spare_picture = std::move(picture);
        }
    }
    const Hwnd active = ui.getActiveWindow();
    if (active != last_active) {
        last_active = active;
        auto it = windows.find(active);
        if (it != windows.end() && it->second->visible() && !it->second->hasFocus()) it->second->present();
    }
    syncFocus(active);
    syncPointer();
    syncCursorShape();
    clipboard->sync();
    drags->poll();
    drag_image->sync(ui);
    syncTrays();
    syncNativeChildren();
    confinePointer();
    --sync_depth;
}

void Host::Impl::confinePointer() {
    const auto clip = context.ui.getClipCursor();
    if (!clip) return;
    Display* display = xDisplay();
    Window root = 0;
    Window child = 0;
    int x = 0;
    int y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &window_x, &window_y, &mask)) return;
    // Checked at every pump rather than grabbed: a grab of ours would take the implicit grab of
    // the button that is held while the cursor is clipped.
    const int inside_x = std::clamp(x, clip->left, std::max(clip->left, clip->right - 1));
    const int inside_y = std::clamp(y, clip->top, std::max(clip->top, clip->bottom - 1));
    if (inside_x == x && inside_y == y) return;
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, inside_x, inside_y);
    XFlush(display);
}

void Host::Impl::syncTrays() {
    auto& ui = context.ui;
    const auto icons = trayIcons();
    std::set<std::pair<Hwnd, UINT>> present;
    const auto monitors = ui.monitors();
    const Rect work = monitors.empty() ? Rect{} : monitors.front().work;
    const unsigned dpi = monitors.empty() ? USER_DEFAULT_SCREEN_DPI : monitors.front().dpi;
    const int size = ui.getSystemMetricsForDpi(SM_CXICON, dpi);
    const int gap = mulDiv(4, static_cast<int>(dpi), 96);
    int index = 0;
    for (const auto& icon : icons) {
        const auto key = std::make_pair(icon.hWnd, icon.uID);
        present.insert(key);
        // Right to left from the corner, as a notification area fills.
        const int right = work.right - gap - index * (size + gap);
        const Rect place{right - size, work.bottom - gap - size, right, work.bottom - gap};
        ++index;
        auto& view = trays[key];
        if (!view) {
            if (trayHostPresent()) {
                view = std::make_unique<TrayStatusIcon>(context, icon);
            } else {
                view = std::make_unique<TrayPreview>(context, icon, place);
            }
        } else {
            view->update(icon, place);
        }
    }
    std::erase_if(trays, [&](const auto& entry) { return !present.count(entry.first); });
}

Rect Host::Impl::childRect(Hwnd top, Hwnd child) const {
    Rect rect = context.ui.getWindowRect(child);
    const Rect outer = context.ui.getWindowRect(top);
    rect.offset(-outer.left, -outer.top);
    return rect;
}

std::unique_ptr<HostWindow> Host::Impl::makeWindow(Hwnd top, bool shown) {
    auto window = std::make_unique<HostWindow>(context, top, shown);
    drops->attach(window->widget(), top);
    if (const auto properties = shellProperties(top); properties && !properties->app_user_model_id.empty()) {
        // The shell groups a window under its application id; X window managers and taskbars
        // group by the class.
        gtk_widget_realize(window->widget());
        std::string id = narrow(properties->app_user_model_id);
        XClassHint hint{id.data(), id.data()};
        XSetClassHint(xDisplay(), window->xid(), &hint);
    }
    return window;
}

void Host::Impl::syncNativeChildren() {
    auto& ui = context.ui;
    std::map<Hwnd, std::vector<Rect>> covered;
    for (auto it = native_children.begin(); it != native_children.end();) {
        NativeChild& native = it->second;
        if (!ui.isWindow(it->first)) {
            XDestroyWindow(xDisplay(), native.xid);
            it = native_children.erase(it);
            continue;
        }
        const Rect rect = childRect(native.top, it->first);
        // A surface shown or resized lost what was drawn on it: its window paints again, as a
        // window uncovered on Windows does.
        bool repaint = false;
        if (rect != native.rect) {
            native.rect = rect;
            XMoveResizeWindow(xDisplay(), native.xid, rect.left, rect.top, static_cast<unsigned>(std::max(rect.width(), 1)),
                              static_cast<unsigned>(std::max(rect.height(), 1)));
            repaint = native.mapped;
        }
        const bool visible = ui.isWindowVisible(it->first);
        if (visible != native.mapped) {
            native.mapped = visible;
            if (visible) {
                XMapWindow(xDisplay(), native.xid);
                repaint = true;
            } else {
                XUnmapWindow(xDisplay(), native.xid);
            }
        }
        if (repaint) ui.postMessage(native.top, WM_PAINT, 0, 0);
        if (native.mapped) covered[native.top].push_back(rect);
        ++it;
    }
    for (auto& [top, window] : windows) {
        auto mine = covered.find(top);
        window->setCovered(mine == covered.end() ? std::vector<Rect>{} : std::move(mine->second));
    }
    if (!native_children.empty()) XFlush(xDisplay());
}

void Host::Impl::applyMonitors() {
    auto monitors = openDisplayMonitors();
    if (monitors.empty() || monitors == context.ui.monitors()) return;
    core::log::info("ui-host", "{} monitor(s), {} DPI", monitors.size(), monitors.front().dpi);
    context.ui.setMonitors(std::move(monitors));
}

void Host::Impl::onMonitorsChanged(GdkScreen*, void* self) {
    auto& impl = *static_cast<Impl*>(self);
    impl.context.defer([&impl] { impl.applyMonitors(); });
}

void Host::Impl::onDpiChanged(GObject*, GParamSpec*, void* self) {
    auto& impl = *static_cast<Impl*>(self);
    impl.context.defer([&impl] { impl.applyMonitors(); });
}

core::Result<std::unique_ptr<Host>> Host::create(WindowSystem& ui, Options options) {
    if (auto opened = openDisplay(options.display); !opened) return opened.error();
    auto impl = std::make_unique<Impl>(ui, std::move(options));
    Impl& self = *impl;
    impl->clipboard = std::make_unique<ClipboardBridge>(impl->context);
    impl->drag_image = std::make_unique<DragImageView>();
    impl->drops = std::make_unique<DropBridge>(impl->context);
    impl->drags = std::make_unique<DragSourceBridge>(impl->context, [&self](Point screen, Point& inside) -> GtkWidget* {
        for (auto& [top, window] : self.windows) {
            // A window the model has just hidden (a drag source hides before its drag) is gone
            // for the drag, though the host has not hidden it yet.
            if (!window->visible() || !self.context.ui.isWindowVisible(top) || !window->rect().contains(screen)) continue;
            inside = Point{screen.x - window->rect().left, screen.y - window->rect().top};
            return window->widget();
        }
        return nullptr;
    });
    setDragDisplay(impl->drags.get());
    // Another program's drag holds the pointer: only the display knows its buttons meanwhile.
    setMouseButtonQuery([] { return pointerKeyState(); });
    impl->menus = std::make_unique<MenuPopup>(impl->context);
    setMenuDisplay(impl->menus.get());
    // Message boxes of the host's thread show on the display and wait for the person's answer.
    impl->context.ui.setMessageBoxDisplay(
        [thread = std::this_thread::get_id()](Hwnd owner, const std::wstring& text, const std::wstring& caption,
                                              UINT type) -> std::optional<int> {
            if (std::this_thread::get_id() != thread) return std::nullopt;
            return runMessageBoxDialog(owner, text, caption, type);
        });
    impl->context.begin_move = [&self](Hwnd top, unsigned button, Point root, std::uint32_t time) {
        auto it = self.windows.find(top);
        if (it != self.windows.end() && it->second->visible()) it->second->beginMove(button, root, time);
    };
    impl->context.caption_press = [&self](Hwnd top, Point screen) { return self.captionPress(top, screen); };
    impl->applyMonitors();
    impl->monitors_handler =
        g_signal_connect(gdk_screen_get_default(), "monitors-changed", G_CALLBACK(&Impl::onMonitorsChanged), &self);
    impl->dpi_handler =
        g_signal_connect(gtk_settings_get_default(), "notify::gtk-xft-dpi", G_CALLBACK(&Impl::onDpiChanged), &self);
    if (!ui.classExists(kPumpClass)) ui.registerClass(WindowClass{kPumpClass, &Impl::pumpProc, 0, 0});
    impl->pump_window = ui.createWindowEx(0, kPumpClass, L"", WS_POPUP, 0, 0, 0, 0, {}, 0);
    if (!impl->pump_window) return core::makeError(std::errc::resource_unavailable_try_again, "host pump window");
    ui.setWindowLongPtr(impl->pump_window, GWLP_USERDATA, reinterpret_cast<LParam>(&self));
    ui.setTimer(impl->pump_window, kPumpTimer, static_cast<unsigned>(impl->options.pump_interval.count()));
    core::log::info("ui-host", "showing windows on X display {}", gdk_display_get_name(gdk_display_get_default()));
    return std::unique_ptr<Host>(new Host(std::move(impl)));
}

core::Result<std::vector<MonitorInfo>> Host::displayMonitors(const std::string& display) {
    if (auto opened = openDisplay(display); !opened) return opened.error();
    return openDisplayMonitors();
}

Host::Host(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    setSurfaceDisplay(this);
    impl_->context.ui.setPointerSync([impl = impl_.get()] { impl->syncPointer(); });
    impl_->context.ui.setDisplayFlush([impl = impl_.get()] { impl->flushToDisplay(); });
}

Host::~Host() {
    impl_->context.ui.setDisplayFlush({});
    impl_->context.ui.setPointerSync({});
    setSurfaceDisplay(nullptr);
}

void Host::pump() { impl_->pump(); }

core::Result<unsigned long> Host::nativeSurface(Hwnd child) {
    auto& ui = impl_->context.ui;
    if (auto it = impl_->native_children.find(child); it != impl_->native_children.end()) return it->second.xid;
    if (!ui.isWindow(child) || !(ui.style(child) & WS_CHILD)) {
        return core::makeError(std::errc::invalid_argument, "native surface: not a child window");
    }
    const Hwnd top = ui.getAncestor(child, GA_ROOT);
    impl_->sync();
    auto window = impl_->windows.find(top);
    if (window == impl_->windows.end()) window = impl_->windows.emplace(top, impl_->makeWindow(top, false)).first;
    gtk_widget_realize(window->second->widget());
    const unsigned long parent = window->second->xid();
    const Rect rect = impl_->childRect(top, child);
    Display* display = impl_->xDisplay();
    GdkDisplay* gdk_display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk_display);
    const unsigned long xid = XCreateSimpleWindow(display, parent, rect.left, rect.top,
                                                  static_cast<unsigned>(std::max(rect.width(), 1)),
                                                  static_cast<unsigned>(std::max(rect.height(), 1)), 0, 0,
                                                  BlackPixel(display, DefaultScreen(display)));
    // The pointer passes through to the host window, which routes it to the model's child like
    // any other input; whatever selects input on the surface (its renderer) does not take it.
    XShapeCombineRectangles(display, xid, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    const bool visible = ui.isWindowVisible(child);
    if (visible) XMapWindow(display, xid);
    XSync(display, False);
    if (gdk_x11_display_error_trap_pop(gdk_display) != 0 || xid == 0) {
        return core::makeError(std::errc::io_error, "native surface: XCreateSimpleWindow");
    }
    impl_->native_children[child] = Impl::NativeChild{top, xid, rect, visible};
    return xid;
}

void Host::releaseNativeSurface(Hwnd child) {
    auto it = impl_->native_children.find(child);
    if (it == impl_->native_children.end()) return;
    XDestroyWindow(impl_->xDisplay(), it->second.xid);
    XFlush(impl_->xDisplay());
    impl_->native_children.erase(it);
}

unsigned long Host::xWindowOf(Hwnd top) const {
    auto it = impl_->windows.find(top);
    return it == impl_->windows.end() || !it->second->visible() ? 0 : it->second->xid();
}

std::optional<Rect> Host::trayIconRect(Hwnd hwnd, UINT id) const {
    auto it = impl_->trays.find(std::make_pair(hwnd, id));
    if (it == impl_->trays.end()) return std::nullopt;
    return it->second->place();
}

std::optional<Rect> Host::popupMenuRect() const { return impl_->menus->shownAt(); }

std::optional<Rect> Host::dragImageRect() const { return impl_->drag_image->shownAt(); }

std::optional<DWORD> Host::dragEffect() const { return impl_->drags->currentEffect(); }

bool Host::trayHostPresent() const { return impl_->trayHostPresent(); }

bool Host::Impl::trayHostPresent() const {
    // A system tray host owns this selection (the freedesktop system tray protocol).
    Display* display = xDisplay();
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False)) != None;
}

}  // namespace platform::ui::host
