#pragma once

#include "core/bytes.hpp"

#include <cstdint>
#include <optional>

// Bitmaps as GDI keeps them: handles to pictures (PNG files of a resource pack) that a program
// loads, hands to controls (static pictures, list-view watermarks) and deletes.
namespace platform::ui {

class ResourceModule;

using HBitmap = std::uintptr_t;

HBitmap createBitmapFromPng(core::Bytes png);
// LoadImage(IMAGE_BITMAP) from the current resource module; 0 when it has no such bitmap.
HBitmap loadBitmap(std::uint32_t id);
// LoadImage(IMAGE_BITMAP) from a module the program loaded itself (a resource library).
HBitmap loadBitmap(const ResourceModule& module, std::uint32_t id);
bool deleteBitmap(HBitmap bitmap);
bool isBitmap(HBitmap bitmap);
std::optional<core::Bytes> bitmapPng(HBitmap bitmap);

}  // namespace platform::ui
