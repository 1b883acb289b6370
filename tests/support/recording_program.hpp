#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tests {

// A small program, installed where a test wants it, that records how it was started (its
// arguments, its descriptors, its blocked signals, its session) and then waits until the test
// releases it, so the test can tell whether its starter waited for it.
class RecordingProgram {
public:
    struct Start {
        int pid = 0;
        std::vector<std::string> arguments;   // without the program's own name
        std::vector<std::string> descriptors; // the numbers open in the program
        std::string standard_input;           // what descriptor 0 is
        std::string blocked_signals;          // SigBlk of /proc/<pid>/status
        bool own_session = false;             // the program leads a session of its own
    };

    // Installs the program as `program`; what it records goes to `records` (both folders exist).
    RecordingProgram(const std::filesystem::path& program, const std::filesystem::path& records);

    // What the program recorded once it has started; nothing when it did not start in time.
    std::optional<Start> waitForStart() const;
    bool ended() const;
    // Lets a started program end.
    bool release() const;

private:
    std::filesystem::path records_;
};

}  // namespace tests
