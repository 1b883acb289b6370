#pragma once

#include "core/result.hpp"
#include "platform/root.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// The System known folder as Windows programs write it in a command line; startProcess finds
// what lies there in the root's Windows/System32.
inline constexpr std::string_view kSystemFolder = "C:\\Windows\\System32";

// A Windows command line split as CreateProcessW and the started program's C runtime split it:
// the program name runs to the first blank outside quotes, quotes removed, backslashes literal;
// in each argument 2n backslashes before a quote give n and the quote opens or closes a quoted
// part, 2n+1 give n and a literal quote, "" inside a quoted part is a literal quote, and other
// backslashes are literal.
std::vector<std::string> splitCommandLine(std::string_view command_line);

// CreateProcessW without waiting for the program. The command line is split as above. A bare
// program name (".exe" added when it has no extension) is looked for in the System folder only,
// and a path in the Windows folder ("C:\Windows\...", any case) below the root's Windows/; a
// native absolute path is run as it is; nothing else is found, PATH is never searched and no
// shell takes part. The child has /dev/null as its standard streams and no other descriptor of
// ours, default signal handling with nothing blocked, and a session of its own, so it outlives
// us as a Windows program outlives its starter; it is reaped when it ends. Answers its process
// id; an error when the program cannot be found or started.
core::Result<int> startProcess(const Root& root, std::string_view command_line);

// A native program started as startProcess starts one and not waited for, with the arguments
// given one by one (a bare program name is looked up on PATH); no shell takes part, so an
// argument such as a web address never changes what is run. Answers its process id.
core::Result<int> startDetached(std::vector<std::string> argv);

}  // namespace platform
