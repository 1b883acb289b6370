#pragma once

#include "platform/ui/dialog.hpp"

#include <functional>
#include <optional>

namespace Velmar::Center {

// What the arrow-key overlay's two windows share: modeless dialogs that own themselves and call
// `on_gone` when their window is gone, just before they delete themselves; that paint their
// background colour; and that come up centred on the cursor's monitor.
class COverlayDialog : public platform::ui::CDialogEx {
public:
    COverlayDialog(platform::ui::UINT id, platform::ui::CWnd* parent, std::function<void()> on_gone);

protected:
    DECLARE_MESSAGE_MAP()
    void PostNcDestroy() override;
    // Centres the window in the work area of the monitor nearest the cursor, at that monitor's
    // DPI: when the monitor's DPI is not the window's, the window first moves to the work area's
    // corner so that it takes the monitor's DPI (and its size for it).
    void CentreOnCursorMonitor();

private:
    platform::ui::LResult OnPaint(platform::ui::WParam wparam, platform::ui::LParam lparam);

    std::function<void()> on_gone_;
    std::optional<platform::ui::Point> last_position_;
};

}  // namespace Velmar::Center
