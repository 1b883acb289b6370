#include "center/core/tray_state.hpp"

#include "center/ui/resource.h"
#include "core/device.hpp"
#include "platform/ui/render/renderer.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

namespace Velmar::Center {
namespace {

using namespace platform::ui;

constexpr std::uint8_t kOwnBluetoothLink = 0x02;
constexpr std::uint8_t kOwnNetworkLink = 0x04;

int positionState(std::uint8_t active_position) {
    // A switch by hotkey or pointer entry reports its position with 0x80 added; the input is at
    // that position all the same, and the icon says so.
    const int position = active_position & 0x7F;
    return position <= 3 ? 4 + position : 3;
}

struct Drawing {
    const core::Bytes* png;
    int width;
    int height;
};

// The size in a PNG's header chunk, which always comes first (the PNG format, sections 5.2 and 11.2.2).
std::optional<Drawing> drawingOf(const core::Bytes& png) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 24 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin())) return std::nullopt;
    auto be32 = [&](std::size_t at) {
        return static_cast<int>((std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
                                (std::uint32_t{png[at + 2]} << 8) | png[at + 3]);
    };
    const int width = be32(16);
    const int height = be32(20);
    if (width <= 0 || height <= 0) return std::nullopt;
    return Drawing{&png, width, height};
}

// Each target pixel averages the source pixels it covers (at least one); premultiplied colours
// average channel by channel.
Image scaled(const Image& from, int cx, int cy) {
    Image to{cx, cy, std::vector<std::uint32_t>(static_cast<std::size_t>(cx) * static_cast<std::size_t>(cy))};
    for (int y = 0; y < cy; ++y) {
        const int y0 = y * from.height / cy;
        const int y1 = std::max(y0 + 1, (y + 1) * from.height / cy);
        for (int x = 0; x < cx; ++x) {
            const int x0 = x * from.width / cx;
            const int x1 = std::max(x0 + 1, (x + 1) * from.width / cx);
            std::uint64_t sum[4] = {};
            for (int sy = y0; sy < y1; ++sy) {
                for (int sx = x0; sx < x1; ++sx) {
                    const std::uint32_t p = from.pixels[static_cast<std::size_t>(sy * from.width + sx)];
                    for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xFF;
                }
            }
            const auto count = static_cast<std::uint64_t>((y1 - y0) * (x1 - x0));
            std::uint32_t pixel = 0;
            for (int c = 0; c < 4; ++c) pixel |= static_cast<std::uint32_t>((sum[c] + count / 2) / count) << (8 * c);
            to.pixels[static_cast<std::size_t>(y * cx + x)] = pixel;
        }
    }
    return to;
}

}  // namespace

const std::array<TrayStateLook, kTrayStateCount> kTrayStateLooks{{
    {IDI_TRAY_SERVER_DISABLED, IDS_TRAY_SERVER_DISABLED},
    {IDI_TRAY_SERVER_NO_RADIO, IDS_TRAY_SERVER_NO_RADIO},
    {IDI_TRAY_SERVER_NOT_CONNECTED, IDS_TRAY_SERVER_NOT_CONNECTED},
    {IDI_TRAY_SERVER_CONNECTED, IDS_TRAY_SERVER_CONNECTED},
    {IDI_TRAY_SERVER_LEFT, IDS_TRAY_SERVER_LEFT},
    {IDI_TRAY_SERVER_RIGHT, IDS_TRAY_SERVER_RIGHT},
    {IDI_TRAY_SERVER_TOP, IDS_TRAY_SERVER_TOP},
    {IDI_TRAY_SERVER_BOTTOM, IDS_TRAY_SERVER_BOTTOM},
    {IDI_TRAY_SERVER_SWITCHING, 0},
    {IDI_TRAY_CLIENT_DISABLED, IDS_TRAY_CLIENT_DISABLED},
    {IDI_TRAY_CLIENT_NO_RADIO, IDS_TRAY_CLIENT_NO_RADIO},
    {IDI_TRAY_CLIENT_NOT_CONNECTED, IDS_TRAY_CLIENT_NOT_CONNECTED},
    {IDI_TRAY_CLIENT_CONNECTED, IDS_TRAY_CLIENT_CONNECTED},
    {IDI_TRAY_CLIENT_SWITCHING, 0},
}};

std::optional<int> ChooseTrayState(const TrayFacts& facts) {
    if (facts.mode == core::kModeServer) {
        if (facts.switch_pending) return 8;
        if (!facts.operation_enabled) return 0;
        if (facts.network_mask != 0) return positionState(facts.active_position);
        if (!facts.radio_present) return 1;
        if (facts.connected_mask != 0) return positionState(facts.active_position);
        return 2;
    }
    if (facts.mode == core::kModeClient) {
        if (facts.switch_pending) return 13;
        if (!facts.operation_enabled) return 9;
        if (facts.own_link_state & kOwnNetworkLink) return 12;
        if (facts.radio_present) return (facts.own_link_state & kOwnBluetoothLink) ? 12 : 11;
        return 10;
    }
    return std::nullopt;
}

int TrayIconSize(unsigned dpi) { return mulDiv(16, mulDiv(static_cast<int>(dpi), 100, 96), 100); }

HImageList LoadIconWithScaleDown(const ResourceModule& module, std::uint32_t id, int cx, int cy) {
    const PictureResource* picture = module.icon(id);
    if (picture == nullptr || cx <= 0 || cy <= 0) return 0;
    std::vector<Drawing> drawings;
    if (auto d = drawingOf(picture->png)) drawings.push_back(*d);
    for (const auto& [percent, png] : picture->scaled) {
        if (auto d = drawingOf(png)) drawings.push_back(*d);
    }
    const Drawing* best = nullptr;
    for (const auto& d : drawings) {
        const bool large_enough = d.width >= cx && d.height >= cy;
        const bool best_large_enough = best != nullptr && best->width >= cx && best->height >= cy;
        if (best == nullptr || (large_enough && (!best_large_enough || d.width < best->width)) ||
            (!large_enough && !best_large_enough && d.width > best->width)) {
            best = &d;
        }
    }
    if (best == nullptr) return 0;
    const HImageList decoded = imageListFromStrip(*best->png, best->width, best->height);
    const auto data = imageListData(decoded);
    imageListDestroy(decoded);
    if (!data || data->images.empty()) return 0;
    const HImageList icon = imageListCreate(cx, cy);
    imageListAdd(icon, scaled(data->images.front(), cx, cy));
    return icon;
}

void AddIconWithScaleDown(HImageList list, const ResourceModule& module, std::uint32_t id, int cx, int cy) {
    const HImageList icon = LoadIconWithScaleDown(module, id, cx, cy);
    if (const auto data = imageListData(icon); data && !data->images.empty()) imageListAdd(list, data->images.front());
    if (icon != 0) imageListDestroy(icon);
}

}  // namespace Velmar::Center
