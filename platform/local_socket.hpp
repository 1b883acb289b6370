#pragma once

#include "core/result.hpp"

#include <filesystem>
#include <string_view>

namespace platform {

// Unix stream sockets named by a path of any length. An address holds at most 107 bytes of path
// (unix(7)), less than a root below a long home folder needs, so the socket's folder is opened
// first and the socket is named through that descriptor ("/proc/self/fd/N/name"): only the file
// name itself has to be short. Every Unix socket of the system is made by these two calls.

// A listening socket bound at path (SOCK_CLOEXEC plus extra_type_flags such as SOCK_NONBLOCK).
// The caller owns the descriptor. A file already at path is not replaced: the caller decides
// whether it is a leftover.
core::Result<int> listenLocalSocket(const std::filesystem::path& path, int backlog, int extra_type_flags = 0);

// What a connect does while the listener's queue of unaccepted clients is full: fail at once with
// resource_unavailable_try_again, or sleep until the listener accepts.
enum class WhenQueueFull { fail, wait };

// A blocking socket connected to the listener at path (SOCK_CLOEXEC); the caller owns it. A
// listener that takes no more clients fails the connect with connection_refused.
core::Result<int> connectLocalSocket(const std::filesystem::path& path, WhenQueueFull when_full);

// Sends every byte on a blocking stream socket (no SIGPIPE when the peer has gone); false once
// the socket fails, errno telling why.
bool sendAllLocal(int fd, std::string_view bytes);

}  // namespace platform
