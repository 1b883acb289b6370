#include "center/receiver/player/picture_format.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <utility>

namespace Velmar::Http::Receiver {

namespace {

// Searched in this order; FFmpeg's formats as they lie in memory on a little-endian machine.
constexpr std::pair<AVPixelFormat, SDL_PixelFormatEnum> kFormats[] = {
    {AV_PIX_FMT_RGB8, SDL_PIXELFORMAT_RGB332},     {AV_PIX_FMT_RGB444LE, SDL_PIXELFORMAT_RGB444},
    {AV_PIX_FMT_RGB555LE, SDL_PIXELFORMAT_RGB555}, {AV_PIX_FMT_BGR555LE, SDL_PIXELFORMAT_BGR555},
    {AV_PIX_FMT_RGB565LE, SDL_PIXELFORMAT_RGB565}, {AV_PIX_FMT_BGR565LE, SDL_PIXELFORMAT_BGR565},
    {AV_PIX_FMT_RGB24, SDL_PIXELFORMAT_RGB24},     {AV_PIX_FMT_BGR24, SDL_PIXELFORMAT_BGR24},
    {AV_PIX_FMT_BGR0, SDL_PIXELFORMAT_RGB888},     {AV_PIX_FMT_RGB0, SDL_PIXELFORMAT_BGR888},
    {AV_PIX_FMT_0BGR, SDL_PIXELFORMAT_RGBX8888},   {AV_PIX_FMT_0RGB, SDL_PIXELFORMAT_BGRX8888},
    {AV_PIX_FMT_BGRA, SDL_PIXELFORMAT_ARGB8888},   {AV_PIX_FMT_ABGR, SDL_PIXELFORMAT_RGBA8888},
    {AV_PIX_FMT_RGBA, SDL_PIXELFORMAT_ABGR8888},   {AV_PIX_FMT_ARGB, SDL_PIXELFORMAT_BGRA8888},
    {AV_PIX_FMT_YUV420P, SDL_PIXELFORMAT_IYUV},    {AV_PIX_FMT_YUVJ420P, SDL_PIXELFORMAT_IYUV},
    {AV_PIX_FMT_YUYV422, SDL_PIXELFORMAT_YUY2},    {AV_PIX_FMT_UYVY422, SDL_PIXELFORMAT_UYVY},
};

}  // namespace

SDL_PixelFormatEnum sdlFormatOf(int av_format) {
    for (const auto& [av, sdl] : kFormats) {
        if (av == av_format) return sdl;
    }
    return SDL_PIXELFORMAT_UNKNOWN;
}

bool hasAlpha(SDL_PixelFormatEnum format) {
    return format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_RGBA8888 ||
           format == SDL_PIXELFORMAT_ABGR8888 || format == SDL_PIXELFORMAT_BGRA8888;
}

SDL_YUV_CONVERSION_MODE yuvModeOf(const AVFrame& frame) {
    const int format = frame.format;
    if (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUYV422 && format != AV_PIX_FMT_YUVJ420P &&
        format != AV_PIX_FMT_UYVY422) {
        return SDL_YUV_CONVERSION_AUTOMATIC;
    }
    if (frame.color_range == AVCOL_RANGE_JPEG) return SDL_YUV_CONVERSION_JPEG;
    if (frame.colorspace == AVCOL_SPC_BT709) return SDL_YUV_CONVERSION_BT709;
    if (frame.colorspace == AVCOL_SPC_BT470BG || frame.colorspace == AVCOL_SPC_SMPTE170M) return SDL_YUV_CONVERSION_BT601;
    return SDL_YUV_CONVERSION_AUTOMATIC;
}

}  // namespace Velmar::Http::Receiver
