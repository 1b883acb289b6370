#include "center/ui/shared_folder_list.hpp"

#include "platform/ui/wide_text.hpp"
#include "platform/windows_path.hpp"

#include <cwctype>
#include <filesystem>
#include <system_error>

namespace Velmar::Center {
namespace {

std::wstring withTrailingBackslash(const std::wstring& path) {
    return !path.empty() && path.back() == L'\\' ? path : path + L'\\';
}

// Whether `outer` is `inner` or a folder that holds it, both ending in a backslash.
bool coversFolder(const std::wstring& outer, const std::wstring& inner) { return inner.starts_with(outer); }

bool isDriveRoot(const std::wstring& path) {
    return path.size() == 3 && std::iswalpha(static_cast<wint_t>(path[0])) && path[1] == L':' && path[2] == L'\\';
}

bool namesFolderOfThisPc(const std::wstring& path) {
    const auto native = platform::windows_path::toNative(platform::ui::narrow(path));
    std::error_code error;
    return native && std::filesystem::is_directory(*native, error);
}

}  // namespace

bool SharedFolderList::add(const std::vector<std::wstring>& candidates, bool probe) {
    bool added = false;
    for (const std::wstring& candidate : candidates) {
        const std::wstring folder = withTrailingBackslash(candidate);
        bool covered = false;
        for (const std::wstring& listed : paths) covered = covered || coversFolder(withTrailingBackslash(listed), folder);
        if (covered) continue;
        if (!probe) {
            for (std::size_t i = paths.size(); i-- > 0;) {
                if (!coversFolder(folder, withTrailingBackslash(paths[i]))) continue;
                paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(i));
                access.erase(access.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        if (!namesFolderOfThisPc(folder)) continue;
        if (probe) return true;
        paths.push_back(isDriveRoot(folder) ? folder : folder.substr(0, folder.size() - 1));
        access.emplace_back(L"RO");
        added = true;
    }
    return added;
}

bool SharedFolderList::remove(const std::wstring& path) {
    bool removed = false;
    for (std::size_t i = paths.size(); i-- > 0;) {
        if (paths[i] != path) continue;
        paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(i));
        access.erase(access.begin() + static_cast<std::ptrdiff_t>(i));
        removed = true;
    }
    return removed;
}

}  // namespace Velmar::Center
