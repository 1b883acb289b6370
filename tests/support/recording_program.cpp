#include "tests/support/recording_program.hpp"

#include "tests/support/child_process.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tests {

RecordingProgram::RecordingProgram(const std::filesystem::path& program, const std::filesystem::path& records)
    : records_(records) {
    ::mkfifo((records / "release").c_str(), 0600);
    std::ofstream script(program);
    script << "#!/bin/sh\n"
           << "d='" << records.string() << "'\n"
           << "{\n"
           << "  echo \"pid $$\"\n"
           << "  echo \"fds $(ls /proc/$$/fd | tr '\\n' ' ')\"\n"
           << "  echo \"stdin $(readlink /proc/$$/fd/0)\"\n"
           << "  echo \"blocked $(sed -n 's/^SigBlk:[[:space:]]*//p' /proc/$$/status)\"\n"
           << "  echo \"session $(cut -d' ' -f6 /proc/$$/stat)\"\n"
           << "  for a in \"$@\"; do echo \"arg $a\"; done\n"
           << "} > \"$d/started.tmp\"\n"
           << "mv \"$d/started.tmp\" \"$d/started\"\n"
           << "read line < \"$d/release\"\n"
           << ": > \"$d/ended\"\n";
    script.close();
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
}

std::optional<RecordingProgram::Start> RecordingProgram::waitForStart() const {
    const auto path = records_ / "started";
    if (!eventually([&] { return std::filesystem::exists(path); })) return std::nullopt;
    Start start;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto blank = line.find(' ');
        const auto key = line.substr(0, blank);
        const auto value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (key == "pid") start.pid = std::stoi(value);
        else if (key == "fds") {
            std::istringstream numbers(value);
            for (std::string fd; numbers >> fd;) start.descriptors.push_back(fd);
        } else if (key == "stdin") start.standard_input = value;
        else if (key == "blocked") start.blocked_signals = value;
        else if (key == "session") start.own_session = value == std::to_string(start.pid);
        else if (key == "arg") start.arguments.push_back(value);
    }
    return start;
}

bool RecordingProgram::ended() const { return std::filesystem::exists(records_ / "ended"); }

bool RecordingProgram::release() const {
    // Without a reader yet the open fails at once; the program opens its end right after it
    // recorded its start.
    return eventually([&] {
        const int fd = ::open((records_ / "release").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        const bool written = ::write(fd, "\n", 1) == 1;
        ::close(fd);
        return written;
    });
}

}  // namespace tests
