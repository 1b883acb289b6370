#pragma once

#include "platform/ui/controls/bitmap.hpp"
#include "center/core/overlay_dialog.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace Velmar::Center {

class CoreEngine;

// The overlay's pictures per DPI row, three per position in the order left, right, top, bottom:
// normal, highlighted, unavailable. A scale without a row of its own takes the 100 % row.
using ArrowPictureIds = std::array<std::uint32_t, 12>;
const ArrowPictureIds& ArrowPicturesForScale(int scale_percent);

inline constexpr platform::ui::ColorRef kOverlayKeyColour = 0x1E1E1E;

// The arrow-key overlay (dialog 392): the four position pictures on a background keyed out to
// nothing, above its backdrop. Hidden until shown; it owns its twelve bitmaps.
class CArrowKeysDlg : public COverlayDialog {
public:
    enum Picture : std::size_t { kNormal = 0, kHighlighted = 1, kUnavailable = 2 };

    CArrowKeysDlg(CoreEngine& engine, platform::ui::CWnd* parent, std::function<void()> on_gone);
    ~CArrowKeysDlg() override;

    platform::ui::BOOL OnInitDialog() override;
    // Centred on the cursor's monitor, with the pictures loaded again for the DPI it then has.
    void Place();
    // Each position shows its normal picture, or its unavailable one when no connected device
    // sits there.
    void SetPictures();
    // The position (0 left, 1 right, 2 top, 3 bottom) shows its highlighted picture; others are
    // left as they are.
    void Highlight(std::uint8_t position);
    // The bitmap loaded for a position and kind (0 when it could not be loaded).
    platform::ui::HBitmap picture(std::uint8_t position, Picture kind) const { return pictures_[position * 3 + kind]; }

private:
    void LoadPictures();
    void DeletePictures();
    void Show(std::uint8_t position, Picture kind);

    CoreEngine& engine_;
    std::array<platform::ui::HBitmap, 12> pictures_{};
};

}  // namespace Velmar::Center
