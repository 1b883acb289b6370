#include "platform/sessions.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <pwd.h>
#include <unistd.h>

namespace platform::sessions {
namespace {

std::optional<std::uint32_t> parseNumber(const std::string& text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> fromEnvironment(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr) return std::nullopt;
    return parseNumber(text);
}

}  // namespace

std::uint32_t processSession() { return fromEnvironment("VELMAR_SESSION_ID").value_or(1); }

std::optional<std::uint32_t> sessionOfProcess(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    if (!in) return std::nullopt;
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string key = "VELMAR_SESSION_ID=";
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = all.find('\0', start);
        const std::string entry = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (entry.rfind(key, 0) == 0) return parseNumber(entry.substr(key.size()));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return 1;
}

std::uint32_t consoleSession() { return fromEnvironment("VELMAR_CONSOLE_SESSION").value_or(processSession()); }

std::optional<Token> queryUserToken(std::uint32_t session) {
    if (session == kNoSession || session != consoleSession()) return std::nullopt;
    const uid_t uid = fromEnvironment("VELMAR_CONSOLE_UID").value_or(::getuid());
    gid_t gid = ::getgid();
    if (const passwd* entry = ::getpwuid(uid); entry != nullptr) gid = entry->pw_gid;
    return Token{uid, gid};
}

}  // namespace platform::sessions
