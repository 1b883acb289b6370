// The hidden main window's side of a file drag that started on a peer and goes on at this PC: the
// records and messages of the engine program handed to the drag-source window.
#include "center/core/core_engine.hpp"
#include "center/core/drag_source_wnd.hpp"
#include "center/core/drop_target_wnd.hpp"
#include "center/core/velmar_center_wnd.hpp"
#include "core/drag_report.hpp"
#include "core/log.hpp"
#include "platform/ui/window_system.hpp"

namespace Velmar::Center {

using namespace platform::ui;

CDragSourceWnd* CVelmarCenterWnd::dragSource() const {
    if (!drag_source_) return nullptr;
    return dynamic_cast<CDragSourceWnd*>(CWnd::FromHandlePermanent(drag_source_));
}

void CVelmarCenterWnd::CreateDragSource() {
    auto* window = new CDragSourceWnd(engine_);
    if (!window->CreateHidden(this)) {
        delete window;
        core::log::warn("window", "no drag-source window");
        return;
    }
    drag_source_ = window->m_hWnd;
}

void CVelmarCenterWnd::DestroyDragSource() {
    if (auto* window = dragSource()) window->EndDrag(true);
    drag_source_ = Hwnd{};
}

void CVelmarCenterWnd::OnDragDataRecord(core::ByteView record) {
    if (record.size() < core::DragReport::kSize) return;
    // A drag arriving from a peer ends this PC's own strip.
    if (record.size() == core::DragReport::kSize) {
        if (CDropTargetWnd* strip = dropStrip()) strip->EndStrip();
    }
    if (auto* window = dragSource()) window->OnDragData(record);
}

LResult CVelmarCenterWnd::OnDragSourceEnd(WParam, LParam) {
    if (auto* window = dragSource()) window->EndDrag(false);
    return 0;
}

LResult CVelmarCenterWnd::OnDragSourceReset(WParam, LParam) {
    if (auto* window = dragSource()) window->DiscardData();
    return 0;
}

}  // namespace Velmar::Center
