#pragma once

#include "platform/ui/controls/image_list.hpp"
#include "platform/ui/host/host_context.hpp"

#include <optional>

typedef struct _GtkWidget GtkWidget;

namespace platform::ui::host {

// The model's drag image (ImageList_BeginDrag / DragEnter / DragMove) on the screen: a popup at
// the cursor less the hotspot that the pointer passes through, so the windows below it still get
// the drag's pointer input.
class DragImageView {
public:
    DragImageView();
    ~DragImageView();
    DragImageView(const DragImageView&) = delete;
    DragImageView& operator=(const DragImageView&) = delete;

    void sync(WindowSystem& ui);
    // Where the image is shown on the screen; nullopt while it is not.
    std::optional<Rect> shownAt() const;

private:
    static int onDraw(GtkWidget*, void* cr, void* self);

    GtkWidget* window_ = nullptr;
    Image image_;
    Rect place_;
    bool shown_ = false;
};

}  // namespace platform::ui::host
