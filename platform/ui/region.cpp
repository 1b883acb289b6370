#include "platform/ui/region.hpp"

#include <algorithm>
#include <cmath>

namespace platform::ui {

std::vector<Rect> createRoundRectRgn(int left, int top, int right, int bottom, int width, int height) {
    std::vector<Rect> rows;
    if (right <= left || bottom <= top) return rows;
    const double rx = std::min(width, right - left) / 2.0;
    const double ry = std::min(height, bottom - top) / 2.0;
    const int corner_rows = static_cast<int>(std::ceil(ry));
    if (rx < 1 || corner_rows == 0) return {Rect{left, top, right, bottom}};
    // Each corner row is as wide as the ellipse at the row's centre line.
    auto inset = [&](int row) {
        const double dy = ry - (row + 0.5);
        const double dx = rx * std::sqrt(std::max(0.0, 1.0 - (dy * dy) / (ry * ry)));
        return static_cast<int>(std::lround(rx - dx));
    };
    const int half = (bottom - top) / 2;
    const int rows_per_corner = std::min(corner_rows, half);
    for (int row = 0; row < rows_per_corner; ++row) {
        const int in = inset(row);
        rows.push_back(Rect{left + in, top + row, right - in, top + row + 1});
    }
    if (bottom - rows_per_corner > top + rows_per_corner)
        rows.push_back(Rect{left, top + rows_per_corner, right, bottom - rows_per_corner});
    for (int row = rows_per_corner - 1; row >= 0; --row) {
        const int in = inset(row);
        rows.push_back(Rect{left + in, bottom - row - 1, right - in, bottom - row});
    }
    return rows;
}

}  // namespace platform::ui
