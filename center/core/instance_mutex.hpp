#pragma once

#include "core/result.hpp"
#include "platform/root.hpp"

#include <memory>
#include <string>

namespace Velmar::Center {

// A named mutex of the session: a lock file below the root's run folder, held while the object
// lives. The root stands for the session's namespace, so another root (another session) has its
// own. Every local user may open the file, as the mutex grants all users its rights.
class InstanceMutex {
public:
    // Creates or opens the mutex and holds it. Fails with file_exists while another process holds
    // it, with other errors when it cannot be made.
    static core::Result<std::unique_ptr<InstanceMutex>> create(const platform::Root& root, const std::string& name);
    ~InstanceMutex();
    InstanceMutex(const InstanceMutex&) = delete;
    InstanceMutex& operator=(const InstanceMutex&) = delete;

private:
    explicit InstanceMutex(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace Velmar::Center
