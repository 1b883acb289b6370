#include "platform/windows_path.hpp"

#include <algorithm>

namespace platform::windows_path {

namespace {

// Whether every name of a path after its root is a name of its own: none empty (but a last one,
// after a folder's closing separator), "." or "..".
bool namesStayInPlace(std::string_view rest, char separator) {
    while (!rest.empty()) {
        const auto end = rest.find(separator);
        const std::string_view name = rest.substr(0, end);
        if (name.empty() || name == "." || name == "..") return false;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return true;
}

// The drive folder as text without a closing "/"; empty when there is none to place drives in.
std::string driveFolderText(const std::filesystem::path& drives_dir) {
    if (!drives_dir.is_absolute()) return {};
    std::string text = drives_dir.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text == "/" ? std::string() : text;
}

bool isPeerDriveLetter(char letter) { return letter >= 'A' && letter <= 'Z' && letter != 'C'; }

}  // namespace

std::optional<std::string> toNative(std::string_view windows_path) {
    if (windows_path.size() < 3 || (windows_path[0] != 'C' && windows_path[0] != 'c') || windows_path[1] != ':' ||
        windows_path[2] != '\\' || windows_path.find('/') != std::string_view::npos)
        return std::nullopt;
    std::string native(windows_path.substr(2));
    std::replace(native.begin(), native.end(), '\\', '/');
    return native;
}

std::optional<std::string> fromNative(std::string_view native_path) {
    if (native_path.empty() || native_path[0] != '/' || native_path.find('\\') != std::string_view::npos)
        return std::nullopt;
    std::string windows = "C:" + std::string(native_path);
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

std::optional<std::string> toNative(std::string_view windows_path, const std::filesystem::path& drives_dir) {
    if (windows_path.size() < 3 || windows_path[1] != ':' || windows_path[2] != '\\' ||
        windows_path.find('/') != std::string_view::npos || !namesStayInPlace(windows_path.substr(3), '\\'))
        return std::nullopt;
    const char letter = static_cast<char>(windows_path[0] & ~0x20);
    if (letter == 'C') return toNative(windows_path);
    const std::string drives = driveFolderText(drives_dir);
    if (!isPeerDriveLetter(letter) || drives.empty()) return std::nullopt;
    std::string native = drives + '/' + letter + std::string(windows_path.substr(2));
    std::replace(native.begin(), native.end(), '\\', '/');
    return native;
}

std::optional<std::string> fromNative(std::string_view native_path, const std::filesystem::path& drives_dir) {
    if (native_path.empty() || native_path[0] != '/' || !namesStayInPlace(native_path.substr(1), '/'))
        return std::nullopt;
    const std::string drives = driveFolderText(drives_dir);
    const bool below_drives = !drives.empty() && native_path.size() > drives.size() + 1 &&
                              native_path.starts_with(drives) && native_path[drives.size()] == '/';
    if (below_drives) {
        const std::string_view on_drive = native_path.substr(drives.size() + 1);
        if (isPeerDriveLetter(on_drive[0]) && (on_drive.size() == 1 || on_drive[1] == '/')) {
            if (on_drive.find('\\') != std::string_view::npos) return std::nullopt;
            std::string windows = std::string(1, on_drive[0]) + ":\\" + std::string(on_drive.substr(std::min<std::size_t>(2, on_drive.size())));
            std::replace(windows.begin(), windows.end(), '/', '\\');
            return windows;
        }
    }
    return fromNative(native_path);
}

}  // namespace platform::windows_path
