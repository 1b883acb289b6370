#pragma once

#include "core/bytes.hpp"
#include "platform/ui/render/renderer.hpp"
#include "platform/ui/resources/resource_pack.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace center_tests {

// A square PNG of one opaque colour (0xRRGGBB), written by the renderer's PNG writer.
inline core::Bytes solidPng(const std::filesystem::path& scratch, int size, std::uint32_t rgb) {
    const platform::ui::Snapshot picture{size, size, std::vector<std::uint32_t>(static_cast<std::size_t>(size * size), rgb)};
    const auto file = scratch / "picture.png";
    EXPECT_TRUE(platform::ui::writePng(picture, file.string()));
    std::ifstream in(file, std::ios::binary);
    return core::Bytes(std::istreambuf_iterator<char>(in), {});
}

// An icon drawn for 100 % (16 pixels) and 150 % (24 pixels), in the colour of its id, so that a
// test tells the icons apart by their pixels.
inline platform::ui::PictureResource idColouredIcon(const std::filesystem::path& scratch, std::uint32_t id) {
    return platform::ui::PictureResource{solidPng(scratch, 16, id), {{150, solidPng(scratch, 24, id)}}};
}

// The pixel a solid icon of that id shows: opaque, premultiplied.
inline std::uint32_t idColour(std::uint32_t id) { return 0xFF000000u | id; }

}  // namespace center_tests
