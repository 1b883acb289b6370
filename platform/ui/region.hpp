#pragma once

#include "platform/ui/types.hpp"

#include <vector>

namespace platform::ui {

// CreateRoundRectRgn(left, top, right, bottom, width, height) as the union of rectangles that
// setWindowRgn keeps: one rectangle per row of the rounded corners, one for the straight middle.
// width and height are the corner ellipse's diameters.
std::vector<Rect> createRoundRectRgn(int left, int top, int right, int bottom, int width, int height);

}  // namespace platform::ui
