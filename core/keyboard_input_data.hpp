#pragma once

#include "core/bytes.hpp"
#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace core {

// One keystroke as the keyboard class driver passes it: what the keyboard filter captures and
// injects, and what client PCs receive in keyboard record frames.
struct KEYBOARD_INPUT_DATA {
    static constexpr std::size_t kSize = 12;
    static constexpr std::size_t kUnitIdOffset = 0;
    static constexpr std::size_t kMakeCodeOffset = 2;
    static constexpr std::size_t kFlagsOffset = 4;
    static constexpr std::size_t kReservedOffset = 6;
    static constexpr std::size_t kExtraInformationOffset = 8;
    static_assert(kExtraInformationOffset + 4 == kSize);

    // Flags.
    static constexpr std::uint16_t KEY_MAKE = 0;
    static constexpr std::uint16_t KEY_BREAK = 1;
    static constexpr std::uint16_t KEY_E0 = 2;
    static constexpr std::uint16_t KEY_E1 = 4;

    std::uint16_t unit_id = 0;
    std::uint16_t make_code = 0;
    std::uint16_t flags = 0;
    std::uint16_t reserved = 0;
    std::uint32_t extra_information = 0;

    bool operator==(const KEYBOARD_INPUT_DATA&) const = default;
};

Result<KEYBOARD_INPUT_DATA> parseKeyboardInputData(ByteView bytes);
std::array<std::uint8_t, KEYBOARD_INPUT_DATA::kSize> serialize(const KEYBOARD_INPUT_DATA& record);
// A run of records, as IOCTL_KBFILTER_INJECT and the record frames carry them: the length must
// be a whole, non-zero number of records.
Result<std::vector<KEYBOARD_INPUT_DATA>> parseKeyboardInputDataList(ByteView bytes);
Bytes serialize(const std::vector<KEYBOARD_INPUT_DATA>& records);

}  // namespace core
