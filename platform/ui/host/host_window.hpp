#pragma once

#include "platform/ui/host/host_context.hpp"
#include "platform/ui/render/renderer.hpp"

#include <cstdint>
#include <set>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace platform::ui::host {

// The GTK top-level window that shows one top-level model window: undecorated (the renderer
// draws the caption and frame), at the model window's screen rectangle, showing its last picture.
// Its input goes through the context's queue into the router.
class HostWindow {
public:
    // Shown at once unless `shown` is false: then it only gets its X window.
    HostWindow(HostContext& context, Hwnd hwnd, bool shown = true);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    Hwnd hwnd() const { return hwnd_; }
    // Moves and sizes the window to the model's rectangle and sets its title.
    void place(const Rect& rect, const std::wstring& title);
    // Shows a new picture; nothing is redrawn when it equals the last one. The picture it no
    // longer needs is left in `picture`, for the next drawing to reuse.
    void show(Snapshot& picture);
    void present();
    // Where native surfaces (a renderer's own X windows) cover the window, in the window: the
    // picture there is never seen, so it is not sent to the display.
    void setCovered(std::vector<Rect> covered);
    // The window manager moves the window with the pointer from here (a press on the caption).
    void beginMove(unsigned button, Point root, std::uint32_t time);
    // Hidden rather than destroyed while the model window exists, so native children survive.
    void setVisible(bool visible);
    bool visible() const { return visible_; }
    bool hasFocus() const;
    unsigned long xid() const;
    GtkWidget* widget() const { return window_; }
    const Rect& rect() const { return rect_; }

private:
    static int onDraw(GtkWidget*, void* cr, void* self);
    static int onButton(GtkWidget*, void* event, void* self);
    static int onMotion(GtkWidget*, void* event, void* self);
    static int onScroll(GtkWidget*, void* event, void* self);
    static int onLeave(GtkWidget*, void* event, void* self);
    static int onKey(GtkWidget*, void* event, void* self);
    static int onFocusIn(GtkWidget*, void* event, void* self);
    static int onFocusOut(GtkWidget*, void* event, void* self);
    static int onDelete(GtkWidget*, void* event, void* self);
    static int onConfigure(GtkWidget*, void* event, void* self);
    static int onMap(GtkWidget*, void* event, void* self);

    Point toScreen(double x, double y) const;
    // A layered or shaped model window: its region and keyed-out pixels become the X window's
    // shape, its alpha the window's opacity (seen where a compositor runs).
    void applyComposition();

    HostContext& context_;
    Hwnd hwnd_;
    GtkWidget* window_ = nullptr;
    GtkWidget* area_ = nullptr;
    Rect rect_;
    std::wstring title_;
    Snapshot picture_;
    std::vector<Rect> covered_;
    // What the X window's shape and opacity were last made from.
    std::optional<LayeredAttributes> shaped_layers_;
    bool shaped_ = false;
    bool visible_ = true;
    std::set<std::uint32_t> keys_down_;  // X key codes, to tell auto-repeat from a new press
};

}  // namespace platform::ui::host
