#include "platform/desktop.hpp"

#include <cmath>

namespace platform {

std::int32_t normalizedToPixel(std::int32_t normalized, std::int32_t start, std::int32_t length) {
    if (length <= 1) return start;
    return start + static_cast<std::int32_t>(std::llround(normalized * static_cast<double>(length - 1) / 65535.0));
}

std::int32_t pixelToNormalized(std::int32_t pixel, std::int32_t start, std::int32_t length) {
    if (length <= 1) return 0;
    return static_cast<std::int32_t>(std::llround((pixel - start) * 65535.0 / static_cast<double>(length - 1)));
}

}  // namespace platform
