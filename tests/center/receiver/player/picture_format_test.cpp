#include "center/receiver/player/picture_format.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace {

using namespace Velmar::Http::Receiver;

TEST(PictureFormat, EachDecodedFormatUploadsToItsSdlFormat) {
    const struct {
        AVPixelFormat av;
        SDL_PixelFormatEnum sdl;
        bool alpha;
    } cases[] = {
        {AV_PIX_FMT_RGB8, SDL_PIXELFORMAT_RGB332, false},     {AV_PIX_FMT_RGB444LE, SDL_PIXELFORMAT_RGB444, false},
        {AV_PIX_FMT_RGB555LE, SDL_PIXELFORMAT_RGB555, false}, {AV_PIX_FMT_BGR555LE, SDL_PIXELFORMAT_BGR555, false},
        {AV_PIX_FMT_RGB565LE, SDL_PIXELFORMAT_RGB565, false}, {AV_PIX_FMT_BGR565LE, SDL_PIXELFORMAT_BGR565, false},
        {AV_PIX_FMT_RGB24, SDL_PIXELFORMAT_RGB24, false},     {AV_PIX_FMT_BGR24, SDL_PIXELFORMAT_BGR24, false},
        {AV_PIX_FMT_BGR0, SDL_PIXELFORMAT_RGB888, false},     {AV_PIX_FMT_RGB0, SDL_PIXELFORMAT_BGR888, false},
        {AV_PIX_FMT_0BGR, SDL_PIXELFORMAT_RGBX8888, false},   {AV_PIX_FMT_0RGB, SDL_PIXELFORMAT_BGRX8888, false},
        {AV_PIX_FMT_BGRA, SDL_PIXELFORMAT_ARGB8888, true},    {AV_PIX_FMT_ABGR, SDL_PIXELFORMAT_RGBA8888, true},
        {AV_PIX_FMT_RGBA, SDL_PIXELFORMAT_ABGR8888, true},    {AV_PIX_FMT_ARGB, SDL_PIXELFORMAT_BGRA8888, true},
        {AV_PIX_FMT_YUV420P, SDL_PIXELFORMAT_IYUV, false},    {AV_PIX_FMT_YUVJ420P, SDL_PIXELFORMAT_IYUV, false},
        {AV_PIX_FMT_YUYV422, SDL_PIXELFORMAT_YUY2, false},    {AV_PIX_FMT_UYVY422, SDL_PIXELFORMAT_UYVY, false},
        // Outside the table: converted by the scaler.
        {AV_PIX_FMT_NV12, SDL_PIXELFORMAT_UNKNOWN, false},    {AV_PIX_FMT_YUV444P, SDL_PIXELFORMAT_UNKNOWN, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(av_get_pix_fmt_name(c.av));
        EXPECT_EQ(sdlFormatOf(c.av), c.sdl);
        EXPECT_EQ(hasAlpha(c.sdl), c.alpha);
    }
}

TEST(PictureFormat, YuvModeFollowsRangeThenColourSpace) {
    const struct {
        const char* name;
        AVPixelFormat format;
        AVColorRange range;
        AVColorSpace space;
        SDL_YUV_CONVERSION_MODE expected;
    } cases[] = {
        {"full range wins", AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, AVCOL_SPC_BT709, SDL_YUV_CONVERSION_JPEG},
        {"BT.709", AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, SDL_YUV_CONVERSION_BT709},
        {"BT.470BG", AV_PIX_FMT_YUYV422, AVCOL_RANGE_MPEG, AVCOL_SPC_BT470BG, SDL_YUV_CONVERSION_BT601},
        {"SMPTE 170M", AV_PIX_FMT_UYVY422, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_SMPTE170M, SDL_YUV_CONVERSION_BT601},
        {"unspecified", AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED, SDL_YUV_CONVERSION_AUTOMATIC},
        {"BT.2020", AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT2020_NCL, SDL_YUV_CONVERSION_AUTOMATIC},
        {"not one of the four YUV formats", AV_PIX_FMT_NV12, AVCOL_RANGE_JPEG, AVCOL_SPC_BT709, SDL_YUV_CONVERSION_AUTOMATIC},
        {"RGB", AV_PIX_FMT_BGRA, AVCOL_RANGE_JPEG, AVCOL_SPC_BT709, SDL_YUV_CONVERSION_AUTOMATIC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AVFrame frame{};
        frame.format = c.format;
        frame.color_range = c.range;
        frame.colorspace = c.space;
        EXPECT_EQ(yuvModeOf(frame), c.expected);
    }
}

}  // namespace
