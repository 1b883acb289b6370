#pragma once

#include "platform/ui/controls/image_list.hpp"
#include "platform/ui/render/renderer.hpp"

#include <cstdint>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace platform::ui::host {

// The model's pictures as cairo image surfaces (the caller destroys them): a renderer snapshot
// as RGB24, an image-list image as premultiplied ARGB32 — both are cairo's own layouts in native
// byte order, so rows are copied as they are.
cairo_surface_t* surfaceOf(const Snapshot& picture);
cairo_surface_t* surfaceOf(const Image& image);
// A renderer snapshot as an RGB24 surface over its own pixels, without a copy: valid while the
// picture lives and keeps its size. A picture short of its pixels gives a blank surface.
cairo_surface_t* surfaceOver(const Snapshot& picture);
// An image-list image as straight (not premultiplied) RGBA bytes, GdkPixbuf's layout; empty for
// an image short of its pixels.
std::vector<std::uint8_t> straightRgba(const Image& image);

}  // namespace platform::ui::host
