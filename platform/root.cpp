#include "platform/root.hpp"

#include <cstdlib>
#include <system_error>
#include <unistd.h>
#include <pwd.h>

namespace platform {
namespace {

std::string currentUserName() {
    if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr) return entry->pw_name;
    return "user" + std::to_string(::geteuid());
}

}  // namespace

Root::Root(std::filesystem::path dir) : dir_(std::move(dir)) {}

Root Root::fromEnvironment() {
    if (const char* root = std::getenv("VELMAR_ROOT"); root != nullptr && *root != '\0') return Root(root);
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0')
        return Root(std::filesystem::path(data) / "velmar");
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return Root(std::filesystem::path(home) / ".local" / "share" / "velmar");
    return Root(std::filesystem::temp_directory_path() / ("velmar-" + std::to_string(::geteuid())));
}

core::Result<std::filesystem::path> Root::programData() const {
    auto dir = dir_ / "ProgramData";
    if (auto made = ensureDirectory(dir); !made) return made.error();
    return dir;
}

core::Result<std::filesystem::path> Root::roamingAppData() const { return appDataFolder("Roaming"); }

core::Result<std::filesystem::path> Root::localAppData() const { return appDataFolder("Local"); }

core::Result<std::filesystem::path> Root::appDataFolder(const char* name) const {
    auto profile = userProfile();
    if (!profile) return profile.error();
    auto dir = *profile / "AppData" / name;
    if (auto made = ensureDirectory(dir); !made) return made.error();
    return dir;
}

core::Result<std::filesystem::path> Root::userProfile() const {
    auto dir = dir_ / "Users" / currentUserName();
    if (auto made = ensureDirectory(dir); !made) return made.error();
    return dir;
}

core::Result<std::filesystem::path> Root::publicFolder() const {
    auto dir = dir_ / "Users" / "Public";
    if (auto made = ensureDirectory(dir); !made) return made.error();
    return dir;
}

core::Result<void> ensureDirectory(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return core::Error{ec, "create folder " + dir.string()};
    return core::ok();
}

}  // namespace platform
