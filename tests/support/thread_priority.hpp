#pragma once

#include "platform/os.hpp"

namespace tests {

// Raising a thread's priority takes a right that not every machine grants; tests of priorities
// skip without it.
inline bool mayRaiseThreadPriority() {
    using platform::os::ThreadPriority;
    platform::os::setCurrentThreadPriority(ThreadPriority::timeCritical);
    const bool raised = platform::os::threadPriority(platform::os::currentThreadId()) == ThreadPriority::timeCritical;
    platform::os::setCurrentThreadPriority(ThreadPriority::normal);
    return raised;
}

}  // namespace tests
