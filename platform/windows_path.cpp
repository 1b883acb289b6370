#include "platform/windows_path.hpp"

#include <algorithm>

namespace platform::windows_path {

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

}  // namespace platform::windows_path
