#include "platform/os.hpp"

#include "core/log.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include <malloc.h>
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

void releaseFreeMemory() { ::malloc_trim(0); }

// The C library keeps up to 7 freed blocks of each size up to 1032 bytes, in steps of 16, for
// the thread that freed them. Taking those out and filling the places with blocks made together
// leaves the old ones free in the heap, where a release can give their pages back; the new ones
// share a few pages. Called through volatile pointers, so no compiler drops a pair as unused.
void releaseThreadCache() {
    constexpr std::size_t kKept = 7;
    constexpr std::size_t kLargest = 1032;
    void* (*volatile allocate)(std::size_t) = std::malloc;
    void (*volatile release)(void*) = std::free;
    std::array<void*, kKept> kept{};
    std::array<void*, kKept> together{};
    for (std::size_t size = 16; size <= kLargest; size += 16) {
        for (void*& block : kept) block = allocate(size);
        for (void*& block : together) block = allocate(size);
        for (void* block : together) release(block);
        for (void* block : kept) release(block);
    }
}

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
