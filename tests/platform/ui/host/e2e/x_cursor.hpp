#pragma once

#include "tests/platform/ui/host/e2e/x_server.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <string>

namespace tests {

// The name of the shape X shows for the pointer now, as XFixes reports it to any client; empty
// for a shape without a name.
inline std::string shownCursorName() {
    Display* display = XOpenDisplay(XServer::shared().display().c_str());
    if (display == nullptr) return "no display";
    std::string name;
    if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
        if (image->name != nullptr) name = image->name;
        XFree(image);
    }
    XCloseDisplay(display);
    return name;
}

// The top-level X window under the pointer (0 over the root window alone).
inline unsigned long topWindowUnderPointer() {
    Display* display = XOpenDisplay(XServer::shared().display().c_str());
    if (display == nullptr) return 0;
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x, &y, &mask)) child = 0;
    XCloseDisplay(display);
    return child;
}

}  // namespace tests
