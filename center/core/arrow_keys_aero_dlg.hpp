#pragma once

#include "platform/ui/dialog.hpp"

#include <functional>
#include <optional>

namespace Velmar::Center {

// The arrow-key overlay's backdrop (dialog 393): a translucent black window with rounded corners
// under the pictures. Modeless and hidden until shown; it owns itself and calls `on_gone` when its
// window is gone, just before it deletes itself.
class CArrowKeysAeroDlg : public platform::ui::CDialogEx {
public:
    CArrowKeysAeroDlg(platform::ui::CWnd* parent, std::function<void()> on_gone);

    platform::ui::BOOL OnInitDialog() override;
    // Centred on the cursor's monitor, with the rounded region for the DPI it then has.
    void Place();

protected:
    void PostNcDestroy() override;

private:
    std::function<void()> on_gone_;
    std::optional<platform::ui::Point> last_position_;
};

// The backdrop's translucency and its corners' diameter at 100 %.
inline constexpr std::uint8_t kOverlayBackdropAlpha = 225;
inline constexpr int kOverlayCornerDiameter = 26;

}  // namespace Velmar::Center
