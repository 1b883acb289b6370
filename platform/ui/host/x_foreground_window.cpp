#include "platform/ui/host/x_foreground_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::ui::host {
namespace {

// The active window may go between two requests; its errors answer "unknown", never end the
// program (Xlib's default handler exits).
int ignoreError(Display*, XErrorEvent*) { return 0; }

// A window property as 32-bit items (Xlib hands them out as longs).
std::vector<unsigned long> property(Display* display, Window window, Atom name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    if (XGetWindowProperty(display, window, name, 0, 64, False, type, &actual, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        if (actual == type && format == 32) {
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            items.assign(values, values + count);
        }
        XFree(data);
    }
    return items;
}

bool holds(const std::vector<unsigned long>& items, Atom atom) {
    return std::find(items.begin(), items.end(), atom) != items.end();
}

}  // namespace

struct XForegroundWindow::Connection {
    Display* display = nullptr;
    Atom active = None;
    Atom state = None;
    Atom hidden = None;
    Atom full_screen = None;
    Atom frame_extents = None;
    Atom pid = None;
    Atom type = None;
    Atom type_desktop = None;
    Atom type_dock = None;

    ~Connection() {
        if (display != nullptr) XCloseDisplay(display);
    }
};

core::Result<std::unique_ptr<XForegroundWindow>> XForegroundWindow::create() {
    auto connection = std::make_unique<Connection>();
    connection->display = XOpenDisplay(nullptr);
    if (connection->display == nullptr)
        return core::makeError(std::errc::no_such_device, "no X display to ask for its foreground window");
    Display* display = connection->display;
    connection->active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    connection->state = XInternAtom(display, "_NET_WM_STATE", False);
    connection->hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
    connection->full_screen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    connection->frame_extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    connection->pid = XInternAtom(display, "_NET_WM_PID", False);
    connection->type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    connection->type_desktop = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    connection->type_dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
    return std::unique_ptr<XForegroundWindow>(new XForegroundWindow(std::move(connection)));
}

XForegroundWindow::XForegroundWindow(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

XForegroundWindow::~XForegroundWindow() = default;

std::optional<ForegroundWindow> XForegroundWindow::foreground() {
    const Connection& c = *connection_;
    Display* display = c.display;
    const Window root = DefaultRootWindow(display);
    const auto active = property(display, root, c.active, XA_WINDOW);
    if (active.empty() || active.front() == None) return std::nullopt;
    const Window window = active.front();

    XSync(display, False);
    const auto previous = XSetErrorHandler(&ignoreError);
    ForegroundWindow result;
    XWindowAttributes attributes{};
    Window child = None;
    int x = 0;
    int y = 0;
    const bool placed = XGetWindowAttributes(display, window, &attributes) != 0 &&
                        XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child) != 0;
    const auto state = property(display, window, c.state, XA_ATOM);
    const auto extents = property(display, window, c.frame_extents, XA_CARDINAL);
    const auto types = property(display, window, c.type, XA_ATOM);
    const auto pid = property(display, window, c.pid, XA_CARDINAL);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (!placed) return std::nullopt;

    // The rectangle with the frame the window manager draws, as a Windows window rectangle is.
    const long left = extents.size() == 4 ? static_cast<long>(extents[0]) : 0;
    const long right = extents.size() == 4 ? static_cast<long>(extents[1]) : 0;
    const long top = extents.size() == 4 ? static_cast<long>(extents[2]) : 0;
    const long bottom = extents.size() == 4 ? static_cast<long>(extents[3]) : 0;
    result.rect = Rect{static_cast<int>(x - left), static_cast<int>(y - top), static_cast<int>(x + attributes.width + right),
                       static_cast<int>(y + attributes.height + bottom)};
    result.minimised = holds(state, c.hidden) || attributes.map_state != IsViewable;
    result.bordered = !holds(state, c.full_screen) && (left > 0 || right > 0 || top > 0 || bottom > 0);
    result.desktop_or_shell = holds(types, c.type_desktop) || holds(types, c.type_dock);
    if (!pid.empty() && pid.front() != 0) {
        result.pid = static_cast<pid_t>(pid.front());
        std::error_code ec;
        const auto program = std::filesystem::read_symlink("/proc/" + std::to_string(pid.front()) + "/exe", ec);
        if (!ec) result.executable = program.filename().string();
    }
    return result;
}

}  // namespace platform::ui::host
