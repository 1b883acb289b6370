#include "platform/os.hpp"

#include "core/log.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::os {

WindowsVersion windowsVersion() {
    WindowsVersion version;
    if (const char* text = std::getenv("VELMAR_WINDOWS_VERSION"); text != nullptr) {
        unsigned major = 0, minor = 0, service_pack = 0;
        if (std::sscanf(text, "%u.%u.%u", &major, &minor, &service_pack) >= 2) version = {major, minor, service_pack};
    }
    return version;
}

bool versionAtLeast(unsigned major, unsigned minor, unsigned service_pack) {
    const auto running = windowsVersion();
    return std::tie(running.major, running.minor, running.service_pack) >= std::tie(major, minor, service_pack);
}

std::filesystem::path programPath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path{} : path;
}

std::string computerName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

namespace {
constexpr int kTimeCriticalNice = -20;
}

ThreadId currentThreadId() { return static_cast<ThreadId>(::syscall(SYS_gettid)); }

void setThreadPriority(ThreadId thread, ThreadPriority priority) {
    const int nice_value = priority == ThreadPriority::timeCritical ? kTimeCriticalNice : 0;
    // A thread's nice value is per thread on Linux; failure (no CAP_SYS_NICE) is accepted.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice_value);
}

void setCurrentThreadPriority(ThreadPriority priority) { setThreadPriority(currentThreadId(), priority); }

ThreadPriority threadPriority(ThreadId thread) {
    errno = 0;
    const int nice_value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    return errno == 0 && nice_value == kTimeCriticalNice ? ThreadPriority::timeCritical : ThreadPriority::normal;
}

namespace {
std::atomic<bool> load_driver_privilege{false};
}  // namespace

bool setLoadDriverPrivilege(bool enable) {
    if (load_driver_privilege.exchange(enable) != enable)
        core::log::debug("os", "load-driver privilege {}", enable ? "enabled" : "disabled");
    return true;
}

bool loadDriverPrivilege() { return load_driver_privilege.load(); }

}  // namespace platform::os
