#include "center/core/drop_target_wnd.hpp"

#include "center/core/core_engine.hpp"
#include "center/core/velmar_center_wnd.hpp"
#include "core/log.hpp"
#include "platform/ui/mouse_buttons.hpp"
#include "platform/ui/window_system.hpp"

namespace Velmar::Center {
namespace {

using namespace platform::ui;

constexpr const char* kDropTargetArea = "drop-target";
constexpr std::uint8_t kLeftEdge = 0, kRightEdge = 1, kTopEdge = 2, kBottomEdge = 3;

// Where the strip lies for a report: one pixel wide along a side edge, one high along the top
// or bottom, starting where the engine program's strip starts; a 1 x 1 window at the cursor
// when the report names no strip or no known edge.
Rect stripRect(const core::DragReport& r) {
    const int length = r.strip_length;
    switch (r.edge) {
        case kLeftEdge:
        case kRightEdge:
            if (length == 0) return Rect{r.cursor.x, r.cursor.y, r.cursor.x + 1, r.cursor.y + 1};
            return Rect{r.cursor.x, r.strip_point.y, r.cursor.x + 1, r.strip_point.y + length};
        case kTopEdge:
        case kBottomEdge:
            if (length == 0) return Rect{r.cursor.x, r.cursor.y, r.cursor.x + 1, r.cursor.y + 1};
            return Rect{r.strip_point.x, r.cursor.y, r.strip_point.x + length, r.cursor.y + 1};
        default: return Rect{r.cursor.x, r.cursor.y, r.cursor.x + 1, r.cursor.y + 1};
    }
}

}  // namespace

BEGIN_MESSAGE_MAP(CDropTargetWnd, CWnd)
    ON_WM_CREATE()
    ON_WM_DESTROY()
    ON_WM_TIMER()
END_MESSAGE_MAP()

CDropTargetWnd::CDropTargetWnd(CoreEngine& engine) : engine_(engine), target_(engine, *this) {}

CDropTargetWnd* CDropTargetWnd::Create(CoreEngine& engine, CWnd& owner) {
    auto* window = new CDropTargetWnd(engine);
    if (!window->CreateEx(kHiddenWindowExStyle, kDragWindowClass, kDropTargetTitle, WS_POPUP, Rect{0, 0, 0, 0}, &owner,
                          0)) {
        // The window never came (its creation never fails later than the class), so no last
        // message deletes the object.
        delete window;
        return nullptr;
    }
    window->SetLayeredWindowAttributes(0, 1, LWA_ALPHA);
    window->ShowWindow(SW_HIDE);
    return window;
}

int CDropTargetWnd::OnCreate(CreateStruct* create) {
    if (CWnd::OnCreate(create) == -1) return -1;
    if (!target_.Register(this)) core::log::warn(kDropTargetArea, "the drop strip took no drop target");
    return 0;
}

void CDropTargetWnd::OnDestroy() {
    StopLife();
    StopReleaseCheck();
    Hide();
    target_.Revoke();
    CWnd::OnDestroy();
}

void CDropTargetWnd::ShowStrip(const core::DragReport& report) {
    if (!m_hWnd || shown_) return;
    StopReleaseCheck();
    const Rect rect = stripRect(report);
    system().setWindowPos(m_hWnd, HWND_TOPMOST, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                          SWP_SHOWWINDOW | SWP_NOACTIVATE);
    target_.BeginStrip(report);
    shown_ = true;
    keep_ = false;
    SetTimer(kLifeTimer, static_cast<UINT>(engine_.dropStripLife().count()));
}

void CDropTargetWnd::RearmForEntry() {
    if (shown_) SetTimer(kLifeTimer, static_cast<UINT>(engine_.dropEntryLife().count()));
}

void CDropTargetWnd::EndAttempt() {
    StopLife();
    if (keep_) return;
    Hide();
    target_.ResetDrop();
}

void CDropTargetWnd::Hide() {
    if (!shown_) return;
    ShowWindow(SW_HIDE);
    shown_ = false;
}

void CDropTargetWnd::OnDropTarget(bool keep) {
    StopLife();
    if (!keep) {
        // While the peer has the drag, the strip stays: the drag of this PC is still running and
        // its release must land here, not on whatever window lies under the edge.
        if (keep_) return;
        Hide();
        target_.ResetDrop();
        return;
    }
    keep_ = true;
    target_.AllowRelease();
    if (!shown_) {
        shown_ = true;
        StopReleaseCheck();
        ShowWindow(SW_SHOW);
    }
}

void CDropTargetWnd::EndStrip() {
    StopLife();
    Hide();
    target_.ResetDrop();
}

void CDropTargetWnd::OnTargetChanged() {
    Hide();
    if (isPrimaryMouseButtonDown()) {
        SetTimer(kReleaseTimer, kReleaseCheckMs);
        release_check_running_ = true;
        return;
    }
    target_.ResetDrop();
    StopReleaseCheck();
}

void CDropTargetWnd::MoveTo(Point point) {
    system().setWindowPos(m_hWnd, HWND_TOPMOST, point.x, point.y, 1, 1, SWP_SHOWWINDOW | SWP_NOACTIVATE);
    shown_ = true;
}

void CDropTargetWnd::OnTimer(UINT_PTR id) {
    if (id == kLifeTimer) {
        target_.Refuse();
        Hide();
        StopLife();
    } else if (id == kReleaseTimer) {
        if (isPrimaryMouseButtonDown()) return;
        target_.ResetDrop();
        StopReleaseCheck();
    }
}

void CDropTargetWnd::StopLife() { KillTimer(kLifeTimer); }

void CDropTargetWnd::StopReleaseCheck() {
    KillTimer(kReleaseTimer);
    release_check_running_ = false;
}

}  // namespace Velmar::Center
