#include "center/core/custom_info.hpp"

#include "platform/private_profile.hpp"
#include "platform/windows_path.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace Velmar::Center {
namespace {

constexpr const char* kSection = "Settings";

}  // namespace

std::string CustomInfo::joinSharedFolders(const std::vector<std::string>& paths, const std::vector<std::string>& access) {
    std::string value;
    const std::size_t count = std::min(paths.size(), access.size());
    for (std::size_t i = 0; i < count; ++i) value += paths[i] + ";" + access[i] + ";";
    return value;
}

void CustomInfo::splitSharedFolders(const std::string& value) {
    shared_folder_paths.clear();
    shared_folder_access.clear();
    std::size_t start = 0;
    bool is_path = true;
    for (std::size_t end = value.find(';'); end != std::string::npos; end = value.find(';', start)) {
        (is_path ? shared_folder_paths : shared_folder_access).push_back(value.substr(start, end - start));
        is_path = !is_path;
        start = end + 1;
    }
}

CustomInfo LoadCustomInfo(const platform::Root& root) {
    CustomInfo info;
    auto roaming = root.roamingAppData();
    if (!roaming) return info;
    const auto dir = *roaming / "Dorvex" / "Velmar";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    info.path = dir / "CustomInfo.Ini";

    // Shared folders travel in Windows form, which is what the engine program's shares read.
    auto takeDefaultFolders = [&] {
        for (auto folder : {root.userProfile(), root.publicFolder()}) {
            const auto windows = folder ? platform::windows_path::fromNative(folder->string()) : std::nullopt;
            if (!windows) continue;
            info.shared_folder_paths.push_back(*windows);
            info.shared_folder_access.push_back("RO");
        }
    };
    const int fd = ::open(info.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (errno != EEXIST) return info;
        // A file that cannot be read as a profile (a device, a FIFO, a huge file) stands for none:
        // the defaults, left unwritten over whatever lies there.
        if (!platform::checkProfileFile(info.path)) {
            takeDefaultFolders();
            return info;
        }
        if (auto preference = platform::readProfileString(info.path, kSection, "UserPreference"))
            info.user_preference = static_cast<std::int32_t>(std::strtol(preference->c_str(), nullptr, 10));
        info.splitSharedFolders(platform::readProfileString(info.path, kSection, "SharedFolders").value_or(""));
        return info;
    }
    // A new file starts with the UTF-16 byte-order mark, so every later write keeps that encoding.
    const unsigned char bom[] = {0xFF, 0xFE};
    const bool written = ::write(fd, bom, sizeof bom) == static_cast<ssize_t>(sizeof bom);
    ::close(fd);
    if (!written) return info;
    (void)platform::writeProfileString(info.path, kSection, "UserPreference", "0");
    takeDefaultFolders();
    (void)platform::writeProfileString(info.path, kSection, "SharedFolders",
                                       CustomInfo::joinSharedFolders(info.shared_folder_paths, info.shared_folder_access));
    return info;
}

}  // namespace Velmar::Center
