#include "center/core/arrow_keys_aero_dlg.hpp"

#include "center/core/core_engine.hpp"
#include "center/ui/resource.h"
#include "platform/ui/region.hpp"
#include "platform/ui/window_system.hpp"

namespace Velmar::Center {

using namespace platform::ui;

CArrowKeysAeroDlg::CArrowKeysAeroDlg(CWnd* parent, std::function<void()> on_gone)
    : COverlayDialog(static_cast<UINT>(IDD_ARROWKEYS_AERO), parent, std::move(on_gone)) {}

BOOL CArrowKeysAeroDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    SetBackgroundColor(0);
    ModifyStyleEx(0, WS_EX_LAYERED | WS_EX_TOOLWINDOW);
    SetLayeredWindowAttributes(0, kOverlayBackdropAlpha, LWA_ALPHA);
    return 1;
}

void CArrowKeysAeroDlg::Place() {
    CentreOnCursorMonitor();
    const Rect rect = GetWindowRect();
    const int diameter = MulDiv(kOverlayCornerDiameter, MulDiv(static_cast<int>(GetDpiForWindow()), 100, 96), 100);
    system().setWindowRgn(m_hWnd, createRoundRectRgn(0, 0, rect.width(), rect.height(), diameter, diameter));
}

}  // namespace Velmar::Center
