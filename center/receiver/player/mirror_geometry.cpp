#include "center/receiver/player/mirror_geometry.hpp"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>

namespace Velmar::Http::Receiver {

namespace {

int evenDown(std::int64_t value) { return static_cast<int>(value & ~std::int64_t{1}); }

}  // namespace

PictureBox displayRect(const PictureBox& box, int width, int height, int sar_num, int sar_den) {
    if (sar_num == 0 || sar_den == 0 || (sar_num < 0) != (sar_den < 0)) {
        sar_num = 1;
        sar_den = 1;
    }
    // The aspect as a fraction, so the sides come out as the integer arithmetic gives them.
    const std::int64_t aspect_num = static_cast<std::int64_t>(sar_num) * width;
    const std::int64_t aspect_den = static_cast<std::int64_t>(sar_den) * std::max(height, 1);
    int out_height = box.height;
    int out_width = evenDown(av_rescale(out_height, aspect_num, aspect_den));
    if (out_width > box.width) {
        out_width = box.width;
        out_height = evenDown(av_rescale(out_width, aspect_den, std::max<std::int64_t>(aspect_num, 1)));
    }
    PictureBox rect;
    rect.x = box.x + (box.width - out_width) / 2;
    rect.y = box.y + (box.height - out_height) / 2;
    rect.width = std::max(out_width, 1);
    rect.height = std::max(out_height, 1);
    return rect;
}

int firstClientHeight(int width, int height, const std::optional<MonitorFit>& monitor) {
    if (!monitor) return height;
    const int excess_width = width - monitor->available_width;
    const int excess_height = height - monitor->available_height;
    float scale = 1.0f;
    if (excess_width > 0 && (excess_height <= 0 || excess_width > excess_height)) {
        scale = static_cast<float>(monitor->available_width) / static_cast<float>(width);
    } else if (excess_height > 0) {
        scale = static_cast<float>(monitor->available_height) / static_cast<float>(height);
    } else if (monitor->dpi * 100 / 96 >= 200) {
        scale = 1.4f;
    }
    return static_cast<int>(static_cast<float>(height) * scale);
}

}  // namespace Velmar::Http::Receiver
