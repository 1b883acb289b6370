#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The processes of the machine as a process snapshot shows them, and the two things done to one
// of them: reading the full path of its executable and ending it.
class ProcessTable {
public:
    struct Entry {
        int pid = 0;
        // The executable's file name, as the snapshot's szExeFile holds it.
        std::string executable_name;
    };

    // The processes running now, oldest (lowest id) first; one whose executable cannot be named
    // is left out.
    static std::vector<Entry> snapshot();
    // The first process whose executable's file name equals `name` regardless of case.
    static std::optional<Entry> findByExecutableName(const std::string& name);
    // The executable's full path as the system records it (/proc/<pid>/exe); nothing when the
    // process is gone or not ours to open.
    static std::optional<std::string> executablePath(int pid);
    // TerminateProcess: false when the process cannot be ended by us.
    static bool terminate(int pid);
};

}  // namespace platform
