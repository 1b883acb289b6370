#pragma once

#include "platform/ui/controls/image_list.hpp"
#include "platform/ui/resource_module.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace Velmar::Center {

// What the notification-area icon tells at a glance: the mode, whether the program is usable, the
// radio and the links, and where the input is.
struct TrayFacts {
    std::uint8_t mode = 0;
    bool switch_pending = false;
    bool operation_enabled = false;
    bool radio_present = false;
    std::uint8_t connected_mask = 0;  // server: slots with a connection
    std::uint8_t network_mask = 0;    // server: slots with a network link
    std::uint8_t active_position = 255;
    std::uint8_t own_link_state = 0;  // client: bit 1 Bluetooth link, bit 2 network link
};

inline constexpr int kTrayStateCount = 14;

// The tray state 0-13 for the facts; nothing for a mode byte that is neither server nor client.
std::optional<int> ChooseTrayState(const TrayFacts& facts);

// A state's picture (an icon of the resource library) and tooltip (a string of the language
// module; 0: an empty tooltip).
struct TrayStateLook {
    std::uint32_t icon;
    std::uint32_t tip;
};
extern const std::array<TrayStateLook, kTrayStateCount> kTrayStateLooks;

// The icon before any state is shown, and its tooltip.
inline constexpr std::uint32_t kTrayFirstIcon = 128;  // IDR_MAINFRAME
inline constexpr const wchar_t* kTrayFirstTip = L"Dorvex Velmar Center";

// The side of a small icon, in pixels, at the DPI.
int TrayIconSize(unsigned dpi);

// The icon `id` of the module as a cx x cy icon (the window model's icons are one-image lists):
// the smallest of its drawings that is at least that large (else the largest), scaled down to the
// size; 0 when the module has no such icon or its drawing is no picture. The caller destroys it.
platform::ui::HImageList LoadIconWithScaleDown(const platform::ui::ResourceModule& module, std::uint32_t id, int cx,
                                               int cy);
// That icon appended to `list` (nothing when the module has no such icon).
void AddIconWithScaleDown(platform::ui::HImageList list, const platform::ui::ResourceModule& module, std::uint32_t id, int cx,
                          int cy);

}  // namespace Velmar::Center
