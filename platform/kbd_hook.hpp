#pragma once

#include <cstdint>

namespace platform {

// The keyboard-hook library the desktop program binds at load time, with its two calls, both made
// with a window handle (its number). The library lies outside the system: what it does with the
// window is its own business, and no result of it is used.
class KbdHook {
public:
    virtual ~KbdHook() = default;
    virtual void RegisterKbdHook(std::uint32_t window) = 0;
    virtual void UnregisterKbdHook(std::uint32_t window) = 0;
};

}  // namespace platform
