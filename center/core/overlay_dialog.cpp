#include "center/core/overlay_dialog.hpp"

#include "platform/ui/controls/custom_draw.hpp"
#include "platform/ui/window_system.hpp"

namespace Velmar::Center {

using namespace platform::ui;

BEGIN_MESSAGE_MAP(COverlayDialog, CDialogEx)
    ON_MESSAGE(WM_PAINT, &COverlayDialog::OnPaint)
END_MESSAGE_MAP()

COverlayDialog::COverlayDialog(UINT id, CWnd* parent, std::function<void()> on_gone)
    : CDialogEx(id, parent), on_gone_(std::move(on_gone)) {}

void COverlayDialog::PostNcDestroy() {
    if (on_gone_) on_gone_();
    delete this;
}

LResult COverlayDialog::OnPaint(WParam wparam, LParam) {
    auto* dc = reinterpret_cast<DeviceContext*>(wparam);
    if (dc != nullptr && BackgroundColor()) dc->fillRect(GetClientRect(), *BackgroundColor());
    return 0;
}

void COverlayDialog::CentreOnCursorMonitor() {
    auto& ui = system();
    const auto monitor = ui.getMonitorInfo(ui.monitorFromPoint(ui.getCursorPos(), MONITOR_DEFAULTTONEAREST));
    Rect work;
    if (monitor) {
        work = monitor->work;
    } else if (const auto primary = ui.getMonitorInfo(ui.monitorFromPoint(Point{0, 0}, MONITOR_DEFAULTTOPRIMARY))) {
        work = primary->work;
    }
    Rect rect = GetWindowRect();
    if (monitor && monitor->dpi != GetDpiForWindow()) {
        SetWindowPos(nullptr, work.left, work.top, rect.width(), rect.height(), SWP_NOACTIVATE | SWP_NOZORDER);
        rect = GetWindowRect();
    }
    const Point place{work.left + work.width() / 2 - rect.width() / 2, work.top + work.height() / 2 - rect.height() / 2};
    // The DPI move above may have left the window away from its last place.
    if (last_position_ == place && rect.left == place.x && rect.top == place.y) return;
    SetWindowPos(nullptr, place.x, place.y, rect.width(), rect.height(), SWP_NOACTIVATE | SWP_NOZORDER);
    last_position_ = place;
}

}  // namespace Velmar::Center
