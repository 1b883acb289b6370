#pragma once

#include "platform/pipe.hpp"

#include <optional>

#include <sys/types.h>

namespace Velmar::Host {

// The user whose processes may reach the engine program's pipes: the console user, or the
// program's own user when the console has none.
uid_t ConsoleUserUid();

// The client of a freshly accepted pipe, when it runs as the console user or as root. A fixed
// hello value identifies nobody: who may talk to the engine is told by the kernel, not by what the
// client sends.
std::optional<platform::PipePeer> ConsoleUserPeer(platform::PipeStream& stream);

}  // namespace Velmar::Host
