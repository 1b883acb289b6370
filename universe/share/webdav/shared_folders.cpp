#include "universe/share/webdav/shared_folders.hpp"

#include "core/utf16.hpp"
#include "platform/windows_path.hpp"

#include <algorithm>
#include <cctype>

namespace Velmar::Http {
namespace {

FolderAccess accessOf(const std::string& text) {
    if (text == "RW") return FolderAccess::readWrite;
    return text.starts_with('R') ? FolderAccess::read : FolderAccess::none;
}

// "X:\" followed by names; none of them "." or "..".
bool linkableFolderPath(const std::string& path) {
    const bool letter = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                        path[2] == '\\';
    if (!letter || path.find('/') != std::string::npos) return false;
    const auto parts = SplitSharePath(path);
    return std::none_of(parts.begin(), parts.end(), [](const std::string& part) { return part == "." || part == ".."; });
}

// The resolved form of a path, through every link of the part that exists.
std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code error;
    auto real = std::filesystem::weakly_canonical(path, error);
    return error ? std::filesystem::path() : real;
}

bool within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const std::string inner = path.string(), outer = folder.string();
    if (inner.empty() || outer.empty()) return false;
    if (inner == outer) return true;
    return inner.starts_with(outer.back() == '/' ? outer : outer + '/');
}

}  // namespace

SharedFolderMap ParseSharedFolderList(const std::string& text) {
    SharedFolderMap folders;
    std::size_t start = 0;
    while (true) {
        const std::size_t path_end = text.find(';', start);
        if (path_end == std::string::npos) break;
        const std::size_t access_end = text.find(';', path_end + 1);
        if (access_end == std::string::npos) break;
        std::string path = text.substr(start, path_end - start);
        if (linkableFolderPath(path)) folders[std::move(path)] = accessOf(text.substr(path_end + 1, access_end - path_end - 1));
        start = access_end + 1;
    }
    return folders;
}

std::vector<std::string> SplitSharePath(const std::string& folder) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= folder.size()) {
        std::size_t end = folder.find('\\', start);
        if (end == std::string::npos) end = folder.size();
        if (end > start) parts.push_back(start == 0 ? folder.substr(0, 1) : folder.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

SharedFolders::SharedFolders(std::filesystem::path home)
    : home_(std::move(home)), share_root_(home_ / "root"), share_root_prefix_(share_root_.string() + "/") {}

bool SharedFolders::Rebuild(core::ByteView list) {
    const std::size_t units = list.size() / 2;
    const auto unit = [&](std::size_t i) { return static_cast<char16_t>(list[2 * i] | (list[2 * i + 1] << 8)); };
    const bool empty_list = units == 1 && unit(0) == 0;
    if (!empty_list && (units < 7 || unit(units - 2) != u';' || unit(units - 1) != 0)) return false;
    SharedFolderMap next = ParseSharedFolderList(core::utf16LeToUtf8(list));

    const std::lock_guard lock(mutex_);
    for (const auto& [folder, access] : folders_)
        if (!next.contains(folder)) RemoveShareLink(folder);
    std::error_code error;
    if (next.empty()) {
        std::filesystem::remove(share_root_, error);  // fails harmlessly while it holds anything
    } else {
        std::filesystem::create_directory(share_root_, error);
        for (const auto& [folder, access] : next)
            if (!folders_.contains(folder)) CreateShareLink(folder);
    }
    folders_ = std::move(next);
    return true;
}

void SharedFolders::CreateShareLink(const std::string& folder) const {
    const auto target = platform::windows_path::toNative(folder);
    std::error_code error;
    if (!target || !std::filesystem::is_directory(*target, error)) return;
    const auto parts = SplitSharePath(folder);
    std::filesystem::path link = share_root_;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        link /= parts[i];
        std::filesystem::create_directory(link, error);
    }
    // A folder inside another listed folder finds its place taken by the outer link and is
    // reached through it.
    std::filesystem::create_directory_symlink(*target, link / parts.back(), error);
}

void SharedFolders::RemoveShareLink(const std::string& folder) const {
    const auto parts = SplitSharePath(folder);
    std::filesystem::path path = share_root_;
    for (const auto& part : parts) path /= part;
    // The link goes, then each level it leaves empty; a level that holds other links stays.
    std::error_code error;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!std::filesystem::remove(path, error) || error) return;
        path = path.parent_path();
    }
}

std::string SharedFolders::linkPrefix(const std::string& folder) const {
    std::string prefix = share_root_prefix_;
    for (const auto& part : SplitSharePath(folder)) prefix += part + "/";
    return prefix;
}

ShareCheck SharedFolders::CanRead(const std::string& path) const { return check(path, FolderAccess::read); }

ShareCheck SharedFolders::CanWrite(const std::string& path) const { return check(path, FolderAccess::readWrite); }

bool SharedFolders::SharesWindowsPath(const std::string& path) const {
    const auto native = platform::windows_path::toNative(path);
    if (!native) return false;
    const auto real = resolved(*native);
    const std::lock_guard lock(mutex_);
    return std::any_of(folders_.begin(), folders_.end(), [&](const auto& entry) {
        const auto target = platform::windows_path::toNative(entry.first);
        return entry.second != FolderAccess::none && target && within(real, resolved(*target));
    });
}

ShareCheck SharedFolders::check(const std::string& path, FolderAccess wanted) const {
    if (path.empty()) return ShareCheck::refused;
    if (!path.starts_with(share_root_prefix_)) return ShareCheck::outside;
    const std::string as_folder = path.back() == '/' ? path : path + "/";
    const std::lock_guard lock(mutex_);
    for (const auto& [folder, access] : folders_) {
        if (access == FolderAccess::none || (wanted == FolderAccess::readWrite && access != wanted)) continue;
        const std::string prefix = linkPrefix(folder);
        // A reader may also list the folder itself and the levels on the way to it.
        if (wanted == FolderAccess::read && prefix.starts_with(as_folder)) return ShareCheck::allowed;
        if (!path.starts_with(prefix)) continue;
        const auto target = platform::windows_path::toNative(folder);
        if (target && within(resolved(path), resolved(*target))) return ShareCheck::allowed;
        return ShareCheck::refused;
    }
    return ShareCheck::refused;
}

}  // namespace Velmar::Http
