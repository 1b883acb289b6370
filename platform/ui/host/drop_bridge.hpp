#pragma once

#include "platform/ui/drag_drop.hpp"
#include "platform/ui/host/host_context.hpp"

#include <cstdint>
#include <memory>

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkDragContext GdkDragContext;
typedef struct _GtkSelectionData GtkSelectionData;

namespace platform::ui::host {

// X drags of other programs (XDND) over the host windows, carried to the model's drop targets:
// when a drag first reaches a host window, the formats the model knows are fetched from the
// source (text/uri-list as CF_HDROP, text as CF_UNICODETEXT, registered formats by name) into a
// data object; then the target under the pointer hears enter, over, leave and drop as from a
// model drag, and its effect answers the source. Runs on the host's thread; the GTK signals
// only record and queue, the model is called from the host's pump.
class DropBridge {
public:
    explicit DropBridge(HostContext& context);
    ~DropBridge();
    DropBridge(const DropBridge&) = delete;
    DropBridge& operator=(const DropBridge&) = delete;

    // Makes the GTK window of a top-level model window a drop site.
    void attach(GtkWidget* widget, Hwnd top);
    void detach(GtkWidget* widget);

private:
    struct Drag;
    static int onMotion(GtkWidget*, GdkDragContext*, int x, int y, unsigned time, void* self);
    static void onLeave(GtkWidget*, GdkDragContext*, unsigned time, void* self);
    static int onDrop(GtkWidget*, GdkDragContext*, int x, int y, unsigned time, void* self);
    static void onReceived(GtkWidget*, GdkDragContext*, int x, int y, GtkSelectionData*, unsigned info,
                           unsigned time, void* self);

    // The drag of a GTK context, made when it first moves over one of the windows.
    Drag& dragOf(GtkWidget* widget, GdkDragContext* context, unsigned time);
    // Once the data is in: the model hears where the pointer is now, and the drop when it came.
    void update();
    void finish(bool dropped, DWORD effect);

    HostContext& context_;
    std::unique_ptr<Drag> drag_;
    bool update_queued_ = false;
};

}  // namespace platform::ui::host
