#pragma once

#include "platform/kbd_hook.hpp"

#include <mutex>
#include <vector>

namespace platform::sim {

// The keyboard-hook library's stand-in: it keeps each call with its window handle, in order, and
// does nothing more.
class RecordingKbdHook final : public KbdHook {
public:
    struct Call {
        bool registered = false;  // RegisterKbdHook, else UnregisterKbdHook
        std::uint32_t window = 0;
        friend bool operator==(const Call&, const Call&) = default;
    };

    void RegisterKbdHook(std::uint32_t window) override;
    void UnregisterKbdHook(std::uint32_t window) override;
    std::vector<Call> calls() const;

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

}  // namespace platform::sim
