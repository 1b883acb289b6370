#include "platform/ui/host/cairo_pictures.hpp"

#include <cairo.h>

#include <algorithm>
#include <cstring>

namespace platform::ui::host {

namespace {

cairo_surface_t* surfaceOfPixels(cairo_format_t format, int width, int height, const std::vector<std::uint32_t>& pixels) {
    // A picture short of its pixels is shown blank rather than read past its end.
    if (width <= 0 || height <= 0 || pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        return cairo_image_surface_create(format, std::max(width, 0), std::max(height, 0));
    }
    cairo_surface_t* surface = cairo_image_surface_create(format, width, height);
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; data && y < height; ++y) {
        std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride, pixels.data() + static_cast<std::ptrdiff_t>(y) * width,
                    static_cast<std::size_t>(width) * 4);
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

}  // namespace

cairo_surface_t* surfaceOf(const Snapshot& picture) {
    return surfaceOfPixels(CAIRO_FORMAT_RGB24, picture.width, picture.height, picture.pixels);
}

cairo_surface_t* surfaceOf(const Image& image) {
    return surfaceOfPixels(CAIRO_FORMAT_ARGB32, image.width, image.height, image.pixels);
}

}  // namespace platform::ui::host
