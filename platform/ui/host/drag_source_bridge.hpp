#pragma once

#include "platform/ui/drag_drop.hpp"
#include "platform/ui/host/host_context.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <thread>

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkDragContext GdkDragContext;
typedef struct _GtkSelectionData GtkSelectionData;

namespace platform::ui::host {

// The model's drags carried out as X drags (XDND through GTK): a doDragDrop on the host's thread
// becomes a GTK drag offering the data object's formats (selection_formats.hpp), read from the
// data object when a target asks; it starts from the host window under the pointer or, with none
// there (the source's window hidden or tiny), from an invisible widget of the bridge at the
// display's pointer. The source hears the pointer's buttons and keys as they change (polled by
// the host's pump) and the drag's end; answering cancel ends the X drag. Any X program can take
// the drop, the model's own windows too (their drop targets hear it through the host's drop
// bridge). The data object's "DragImageBits" is the drag's icon, also when it is replaced while
// the drag runs.
class DragSourceBridge : public DragDisplay {
public:
    // The host window under a screen point and the point inside it; null when none is there.
    using WidgetAt = std::function<GtkWidget*(Point screen, Point& in_widget)>;

    DragSourceBridge(HostContext& context, WidgetAt widget_at);
    ~DragSourceBridge() override;
    DragSourceBridge(const DragSourceBridge&) = delete;
    DragSourceBridge& operator=(const DragSourceBridge&) = delete;

    bool beginDrag(const std::shared_ptr<DataObject>& data, DropSource& source, DWORD ok_effects) override;
    std::optional<std::pair<HResult, DWORD>> dragResult() override;
    void cancelDrag() override;

    // Asks the source again when the pointer's buttons or keys changed since it last heard.
    void poll();
    // The effect the X target under the pointer takes now; nullopt while no model drag runs on X.
    std::optional<DWORD> currentEffect() const;

private:
    static void onDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData*, unsigned info, unsigned time, void* self);
    static int onFailed(GtkWidget*, GdkDragContext*, int result, void* self);
    static void onEnd(GtkWidget*, GdkDragContext*, void* self);
    // The X drag is over: the source hears the last state, the result is kept, GTK is let go.
    void end(DWORD effect);
    void release();
    GtkWidget* ownSource();

    HostContext& context_;
    WidgetAt widget_at_;
    std::thread::id thread_;
    GdkDragContext* drag_ = nullptr;
    GtkWidget* widget_ = nullptr;
    GtkWidget* own_source_ = nullptr;  // made at the first drag that needs it
    core::Bytes icon_block_;           // the "DragImageBits" the icon shows
    std::shared_ptr<DataObject> data_;
    DropSource* source_ = nullptr;
    DWORD ok_effects_ = DROPEFFECT_NONE;
    DWORD keys_ = 0;  // as the source last heard them
    bool escaped_ = false;
    bool failed_ = false;
    std::optional<std::pair<HResult, DWORD>> result_;
};

}  // namespace platform::ui::host
