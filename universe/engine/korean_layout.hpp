#pragma once

#include "platform/registry.hpp"

#include <cstdint>

namespace Velmar::Kvm {

// Which Korean keyboard layer driver the PS/2 keyboard port loads: 1 "kbd101a.dll", 2
// "kbd101b.dll", 3 "kbd101c.dll", 4 "kbd103.dll", 0 none or another. Layouts 1 and 2 decide
// which of the right Alt and Ctrl keys are the Hangul and Hanja keys. Any failure answers 0.
std::uint8_t CheckKoreanKeyboardLayout(const platform::Registry& registry);

}  // namespace Velmar::Kvm
