#pragma once

#include "center/core/overlay_dialog.hpp"

#include <cstdint>
#include <functional>

namespace Velmar::Center {

// The arrow-key overlay's backdrop (dialog 393): a translucent black window with rounded corners
// under the pictures. Hidden until shown.
class CArrowKeysAeroDlg : public COverlayDialog {
public:
    CArrowKeysAeroDlg(platform::ui::CWnd* parent, std::function<void()> on_gone);

    platform::ui::BOOL OnInitDialog() override;
    // Centred on the cursor's monitor, with the rounded region for the DPI it then has.
    void Place();
};

// The backdrop's translucency and its corners' diameter at 100 %.
inline constexpr std::uint8_t kOverlayBackdropAlpha = 225;
inline constexpr int kOverlayCornerDiameter = 26;

}  // namespace Velmar::Center
