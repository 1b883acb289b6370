#pragma once

#include <cstdint>
#include <optional>
#include <sys/types.h>

// Windows sessions and user tokens. A session id is a number both programs agree on:
// VELMAR_SESSION_ID of a process (1 when unset); the console session is VELMAR_CONSOLE_SESSION
// (the own session when unset), and its user VELMAR_CONSOLE_UID (the own user when unset).
namespace platform::sessions {

inline constexpr std::uint32_t kNoSession = 0xFFFFFFFF;

// What file access on a user's behalf runs as.
struct Token {
    uid_t uid = 0;
    gid_t gid = 0;

    bool operator==(const Token&) const = default;
};

std::uint32_t processSession();
// The session of another process, from its environment; nothing when it cannot be read.
std::optional<std::uint32_t> sessionOfProcess(pid_t pid);
std::uint32_t consoleSession();
// The console user; when asked for a session that is not the console's, nothing.
std::optional<Token> queryUserToken(std::uint32_t session);

}  // namespace platform::sessions
