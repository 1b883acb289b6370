#pragma once

#include "core/bytes.hpp"
#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace core {

// One mouse report as the mouse class driver passes it (the 64-bit Windows layout): what the
// mouse filter captures and injects, and what client PCs receive in mouse record frames.
struct MOUSE_INPUT_DATA {
    static constexpr std::size_t kSize = 24;
    static constexpr std::size_t kUnitIdOffset = 0;
    static constexpr std::size_t kFlagsOffset = 2;
    static constexpr std::size_t kButtonFlagsOffset = 4;
    static constexpr std::size_t kButtonDataOffset = 6;
    static constexpr std::size_t kRawButtonsOffset = 8;
    static constexpr std::size_t kLastXOffset = 12;
    static constexpr std::size_t kLastYOffset = 16;
    static constexpr std::size_t kExtraInformationOffset = 20;
    static_assert(kExtraInformationOffset + 4 == kSize);

    // Flags.
    static constexpr std::uint16_t MOUSE_MOVE_RELATIVE = 0;
    static constexpr std::uint16_t MOUSE_MOVE_ABSOLUTE = 1;
    static constexpr std::uint16_t MOUSE_VIRTUAL_DESKTOP = 2;
    // ButtonFlags.
    static constexpr std::uint16_t MOUSE_LEFT_BUTTON_DOWN = 0x001;
    static constexpr std::uint16_t MOUSE_LEFT_BUTTON_UP = 0x002;
    static constexpr std::uint16_t MOUSE_RIGHT_BUTTON_DOWN = 0x004;
    static constexpr std::uint16_t MOUSE_RIGHT_BUTTON_UP = 0x008;
    static constexpr std::uint16_t MOUSE_MIDDLE_BUTTON_DOWN = 0x010;
    static constexpr std::uint16_t MOUSE_MIDDLE_BUTTON_UP = 0x020;
    static constexpr std::uint16_t MOUSE_BUTTON_4_DOWN = 0x040;
    static constexpr std::uint16_t MOUSE_BUTTON_4_UP = 0x080;
    static constexpr std::uint16_t MOUSE_BUTTON_5_DOWN = 0x100;
    static constexpr std::uint16_t MOUSE_BUTTON_5_UP = 0x200;
    static constexpr std::uint16_t MOUSE_WHEEL = 0x400;
    static constexpr std::uint16_t MOUSE_HWHEEL = 0x800;

    std::uint16_t unit_id = 0;
    std::uint16_t flags = 0;
    std::uint16_t button_flags = 0;
    std::uint16_t button_data = 0;  // wheel delta, signed, with MOUSE_WHEEL or MOUSE_HWHEEL
    std::uint32_t raw_buttons = 0;
    std::int32_t last_x = 0;
    std::int32_t last_y = 0;
    std::uint32_t extra_information = 0;

    bool operator==(const MOUSE_INPUT_DATA&) const = default;
};

Result<MOUSE_INPUT_DATA> parseMouseInputData(ByteView bytes);
std::array<std::uint8_t, MOUSE_INPUT_DATA::kSize> serialize(const MOUSE_INPUT_DATA& record);
// A run of records: the length must be a whole, non-zero number of records.
Result<std::vector<MOUSE_INPUT_DATA>> parseMouseInputDataList(ByteView bytes);
Bytes serialize(const std::vector<MOUSE_INPUT_DATA>& records);

}  // namespace core
