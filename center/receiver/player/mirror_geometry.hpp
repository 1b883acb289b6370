#pragma once

#include <cstdint>
#include <optional>

// Where a mirrored picture goes: the rectangle it fills in the window's client area and the
// window's first size on a monitor. Physical pixels throughout.
namespace Velmar::Http::Receiver {

struct PictureBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PictureBox&) const = default;
};

// The largest rectangle of the picture's aspect (its size times its sample aspect ratio; a ratio
// with numerator 0 or of mixed signs counts as square) centred in the box, with even sides.
PictureBox displayRect(const PictureBox& box, int width, int height, int sar_num, int sar_den);

// What of the monitor the first size depends on.
struct MonitorFit {
    int available_width = 0;   // the work area less the window's frame
    int available_height = 0;  // the work area less the caption and frame
    int dpi = 96;
};

// The client height the window first gets for a picture: scaled down by the axis that exceeds the
// monitor most, or, when it fits, shown at 1.4 times its size on displays of 200 % and more; the
// picture's own height without a monitor.
int firstClientHeight(int width, int height, const std::optional<MonitorFit>& monitor);

}  // namespace Velmar::Http::Receiver
