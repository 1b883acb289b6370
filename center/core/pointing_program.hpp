#pragma once

#include "platform/root.hpp"

#include <optional>
#include <string>
#include <utility>

namespace Velmar::Center {

// The mouse maker's pointing program, which would go on acting on the local pointer while the
// input is at another device: ended when the input leaves this PC and started again, from the
// path the system recorded for it, when the input returns.
class PointingProgram {
public:
    static constexpr const char* kExecutableName = "ipoint.exe";
    // Only the maker's own program is ended: its path holds this text (exact case).
    static constexpr const char* kMakerText = "Microsoft";

    explicit PointingProgram(std::string executable_name = kExecutableName)
        : executable_name_(std::move(executable_name)) {}

    // Forgets any earlier path; ends the first process of the executable name whose path holds
    // the maker's text and keeps that path. Nothing is kept when it is not the maker's or cannot
    // be ended (it is then never started again).
    void End();
    // Starts the kept program, without arguments and without a shell; forgets the path once it
    // started. Nothing without a kept path.
    void Restart(const platform::Root& root);
    const std::optional<std::string>& path() const { return path_; }

private:
    std::string executable_name_;
    std::optional<std::string> path_;
};

}  // namespace Velmar::Center
