#pragma once

#include "core/result.hpp"
#include "platform/root.hpp"

#include <filesystem>

namespace platform {

// The master volume of the default sound output, in percent (0 to 100). There is no sound
// system to steer here: the level is a number kept in a file below run/ that velmar-sim shows
// and sets, 100 until something sets it. Writes replace the file whole.
class SystemVolume {
public:
    static constexpr int kInitialPercent = 100;

    explicit SystemVolume(const Root& root);

    core::Result<int> get() const;
    // Clamps to 0 to 100.
    core::Result<void> set(int percent);

private:
    std::filesystem::path path_;
};

}  // namespace platform
