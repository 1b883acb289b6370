#include "universe/share/webdav/drive_links.hpp"

#include <algorithm>

namespace Velmar::Http {

bool isPeerHostName(std::string_view text) {
    constexpr std::string_view kPrefix = "velmar";
    return text.size() == kPrefix.size() + 14 && text.starts_with(kPrefix) &&
           std::all_of(text.begin() + kPrefix.size(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void CreateDriveLink(const std::filesystem::path& home, std::string_view host, const std::filesystem::path& drive_root) {
    if (!isPeerHostName(host)) return;
    std::error_code ignored;
    std::filesystem::create_directory_symlink(drive_root, home / host, ignored);
}

void RemoveDriveLink(const std::filesystem::path& home, std::string_view host) {
    if (!isPeerHostName(host)) return;
    const auto link = home / host;
    std::error_code ignored;
    // Only the link: never a folder that happens to carry the name.
    if (std::filesystem::is_symlink(link, ignored)) std::filesystem::remove(link, ignored);
}

}  // namespace Velmar::Http
