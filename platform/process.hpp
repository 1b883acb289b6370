#pragma once

#include "core/result.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProcessOptions {
    // Working folder of the child; empty keeps the caller's.
    std::filesystem::path cwd;
    // Bytes written to the child's standard input, which is then closed; without them the child
    // reads end-of-file at once. Secrets travel this way so they never show in a command line.
    std::optional<std::string> input;
    // The child is killed when it runs longer; without a limit the call waits for its end.
    std::optional<std::chrono::milliseconds> timeout;
};

struct ProcessOutcome {
    // The child's exit status, or 128 + the signal that ended it.
    int exit_code = -1;
    std::string output;  // standard output
    std::string errors;  // standard error
    bool timed_out = false;
};

// Runs a program with the arguments given one by one (argv[0] is the program: a bare name is
// looked up on PATH) and waits for its end while draining its output. No shell takes part, so an
// argument never changes what is run. The child inherits the environment and no descriptor but
// its three standard ones. An error means the child could not be started.
core::Result<ProcessOutcome> runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace platform
