#pragma once

#include <SDL.h>

struct AVFrame;

namespace Velmar::Http::Receiver {

// The SDL texture format a decoded picture's pixel format uploads to as it is;
// SDL_PIXELFORMAT_UNKNOWN when it has none (the picture is then converted to ARGB8888).
SDL_PixelFormatEnum sdlFormatOf(int av_format);
// Whether textures of that SDL format blend by their alpha.
bool hasAlpha(SDL_PixelFormatEnum format);
// The YUV to RGB conversion a picture asks for by its colour range and colour space.
SDL_YUV_CONVERSION_MODE yuvModeOf(const AVFrame& frame);

}  // namespace Velmar::Http::Receiver
