#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// Facts about the machine and the running process that the system asks Windows for.
namespace platform::os {

struct WindowsVersion {
    unsigned major = 10;
    unsigned minor = 0;
    unsigned service_pack = 0;
};

// The Windows version this machine stands for: VELMAR_WINDOWS_VERSION ("major.minor[.sp]"),
// 10.0 by default, so tests can play an older Windows.
WindowsVersion windowsVersion();
// True when the running version is at least the one given, compared major, minor, service pack.
bool versionAtLeast(unsigned major, unsigned minor, unsigned service_pack);

std::string computerName();
// The running program's file (GetModuleFileName of the process); empty when it cannot be read.
std::filesystem::path programPath();

enum class ThreadPriority { normal, timeCritical };
// A thread as the scheduler knows it, so another thread can change its priority.
using ThreadId = std::int64_t;
ThreadId currentThreadId();
// Best effort: a process without the right to raise its priority keeps running as it is.
void setThreadPriority(ThreadId thread, ThreadPriority priority);
void setCurrentThreadPriority(ThreadPriority priority);
// What the thread runs at now; normal when it cannot be read.
ThreadPriority threadPriority(ThreadId thread);

// SeLoadDriverPrivilege of the process token, which Windows asks for before the Bluetooth stack
// switches a local service record. Linux has no such privilege, so the process keeps the state
// itself and logs each change: who holds it when stays visible. True when the change took.
bool setLoadDriverPrivilege(bool enable);
bool loadDriverPrivilege();

}  // namespace platform::os
