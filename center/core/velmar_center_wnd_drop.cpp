// The hidden main window's side of the drop strip: the engine program's drag reports and its
// word on the drag hand the strip what to do.
#include "center/core/drop_target_wnd.hpp"
#include "center/core/velmar_center_wnd.hpp"
#include "core/drag_report.hpp"
#include "core/log.hpp"
#include "platform/ui/window_system.hpp"

namespace Velmar::Center {
namespace {

using namespace platform::ui;

constexpr const char* kDropArea = "drop-target";
// PIPE_EVT_DROP_TARGET's parameter.
constexpr LParam kPeerTookDrag = 1;
constexpr LParam kDragOver = 0;

}  // namespace

CDropTargetWnd* CVelmarCenterWnd::dropStrip() const {
    if (!drop_target_ || !system().isWindow(drop_target_)) return nullptr;
    return dynamic_cast<CDropTargetWnd*>(CWnd::FromHandlePermanent(drop_target_));
}

void CVelmarCenterWnd::OnDragReportRecord(core::ByteView record) {
    if (record.size() != core::DragReport::kSize) {
        core::log::warn(kDropArea, "a drag report of {} bytes was ignored", record.size());
        return;
    }
    if (CDropTargetWnd* strip = dropStrip()) strip->ShowStrip(core::parseDragReport(record).value());
}

LResult CVelmarCenterWnd::OnDropTarget(WParam, LParam lparam) {
    CDropTargetWnd* strip = dropStrip();
    if (strip == nullptr || (lparam != kPeerTookDrag && lparam != kDragOver)) return 0;
    strip->OnDropTarget(lparam == kPeerTookDrag);
    return 0;
}

LResult CVelmarCenterWnd::OnDropTargetReset(WParam, LParam) {
    if (CDropTargetWnd* strip = dropStrip()) strip->EndStrip();
    return 0;
}

}  // namespace Velmar::Center
