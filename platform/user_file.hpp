#pragma once

#include "core/result.hpp"
#include "platform/sessions.hpp"

#include <string>

namespace platform {

// Opens a file for reading with a user's file-system rights (uid, gid, groups; none of the
// privileges that let the program's own identity pass any permission), as an impersonation
// would, but without switching the calling thread's identity to the user and back: each switch
// makes the kernel build new credentials, six of them per file. The kernel is handed the user's
// credentials once per thread and opens with them on request; where it cannot, the thread
// impersonates the user around the open. The calling thread's identity is the same before and
// after. The descriptor is non-blocking, so the open never waits for a pipe's writer or a
// line (a regular file's reads ignore the flag). The caller owns it. Any thread.
core::Result<int> openFileAsUser(const sessions::Token& user, const std::string& path);

}  // namespace platform
