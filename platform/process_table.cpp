#include "platform/process_table.hpp"

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>

namespace platform {
namespace {

std::optional<int> pidOf(const std::string& name) {
    int pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
    return pid;
}

std::filesystem::path procDir(int pid) { return std::filesystem::path("/proc") / std::to_string(pid); }

// The file name of the executable; the kernel's short command name when the link is not ours to
// read (it holds the first 15 bytes of that file name).
std::optional<std::string> executableName(int pid) {
    if (const auto path = ProcessTable::executablePath(pid)) return std::filesystem::path(*path).filename().string();
    std::ifstream comm(procDir(pid) / "comm");
    std::string name;
    if (!std::getline(comm, name) || name.empty()) return std::nullopt;
    return name;
}

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::vector<ProcessTable::Entry> ProcessTable::snapshot() {
    std::vector<Entry> entries;
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator("/proc", ec)) {
        const auto pid = pidOf(item.path().filename().string());
        if (!pid) continue;
        if (auto name = executableName(*pid)) entries.push_back({*pid, std::move(*name)});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.pid < b.pid; });
    return entries;
}

std::optional<ProcessTable::Entry> ProcessTable::findByExecutableName(const std::string& name) {
    for (auto& entry : snapshot())
        if (equalIgnoringCase(entry.executable_name, name)) return std::move(entry);
    return std::nullopt;
}

std::optional<std::string> ProcessTable::executablePath(int pid) {
    std::error_code ec;
    auto path = std::filesystem::read_symlink(procDir(pid) / "exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path.string();
}

bool ProcessTable::terminate(int pid) { return pid > 0 && ::kill(pid, SIGKILL) == 0; }

}  // namespace platform
