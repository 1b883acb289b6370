#include "platform/os.hpp"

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

std::string computerName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

void setCurrentThreadPriority(ThreadPriority priority) {
    const int nice_value = priority == ThreadPriority::timeCritical ? -20 : 0;
    // A thread's nice value is per thread on Linux; failure (no CAP_SYS_NICE) is accepted.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), nice_value);
}

}  // namespace platform::os
