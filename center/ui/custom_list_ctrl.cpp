#include "center/ui/custom_list_ctrl.hpp"

namespace Velmar::Center {
namespace {

using namespace platform::ui;

constexpr unsigned kWidePenDpi = 200;

}  // namespace

int FramePenWidth(unsigned dpi) { return dpi < kWidePenDpi ? 3 : 7; }

BEGIN_MESSAGE_MAP(CCustomListCtrl, CWnd)
    ON_MESSAGE(WM_NCPAINT, &CCustomListCtrl::OnNcPaint)
    ON_MESSAGE(WM_PAINT, &CCustomListCtrl::OnPaint)
END_MESSAGE_MAP()

void CCustomListCtrl::UpdatePen() {
    const unsigned dpi = dpi_ != nullptr ? *dpi_ : GetDpiForWindow();
    if (dpi == pen_dpi_ && pen_width_ != 0) return;
    pen_dpi_ = dpi;
    pen_width_ = FramePenWidth(dpi);
}

LResult CCustomListCtrl::OnNcPaint(WParam wparam, LParam) {
    UpdatePen();
    auto* dc = reinterpret_cast<DeviceContext*>(wparam);
    if (!frame_ || dc == nullptr) return Default();
    const Rect window = GetWindowRect();
    dc->rectangle(Rect{0, 0, window.width(), window.height()}, kFrameColour, pen_width_);
    return 0;
}

LResult CCustomListCtrl::OnPaint(WParam, LParam) {
    // The list's own picture is the renderer's; the frame follows with WM_NCPAINT, over it.
    UpdatePen();
    return Default();
}

}  // namespace Velmar::Center
