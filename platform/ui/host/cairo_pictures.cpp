#include "platform/ui/host/cairo_pictures.hpp"

#include <cairo.h>

#include <algorithm>
#include <cstring>

namespace platform::ui::host {

namespace {

bool fitsPixels(int width, int height, const std::vector<std::uint32_t>& pixels) {
    return width > 0 && height > 0 && pixels.size() >= static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

cairo_surface_t* surfaceOfPixels(cairo_format_t format, int width, int height, const std::vector<std::uint32_t>& pixels) {
    // A picture short of its pixels is shown blank rather than read past its end.
    if (!fitsPixels(width, height, pixels)) {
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

cairo_surface_t* surfaceOver(const Snapshot& picture) {
    if (!fitsPixels(picture.width, picture.height, picture.pixels)) return surfaceOf(picture);
    // Cairo's RGB24 rows are four bytes a pixel with the top byte unused: the snapshot's layout.
    // Cairo only reads from a source surface.
    return cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(picture.pixels.data())), CAIRO_FORMAT_RGB24,
        picture.width, picture.height, picture.width * static_cast<int>(sizeof(std::uint32_t)));
}

cairo_surface_t* surfaceOf(const Image& image) {
    return surfaceOfPixels(CAIRO_FORMAT_ARGB32, image.width, image.height, image.pixels);
}

std::vector<std::uint8_t> straightRgba(const Image& image) {
    std::vector<std::uint8_t> out;
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
        return out;
    }
    out.reserve(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
    for (std::size_t i = 0; i < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height); ++i) {
        const std::uint32_t argb = image.pixels[i];
        const unsigned alpha = argb >> 24;
        auto channel = [&](int shift) {
            const unsigned value = (argb >> shift) & 0xFF;
            // Undo the premultiplication, rounding to the nearest; a damaged value never exceeds 255.
            return static_cast<std::uint8_t>(alpha == 0 ? 0 : std::min(255u, (value * 255 + alpha / 2) / alpha));
        };
        out.push_back(channel(16));
        out.push_back(channel(8));
        out.push_back(channel(0));
        out.push_back(static_cast<std::uint8_t>(alpha));
    }
    return out;
}

}  // namespace platform::ui::host
