#include "center/core/clipboard_files.hpp"

#include "core/peer_host_name.hpp"
#include "platform/ui/drop_files.hpp"
#include "platform/ui/wide_text.hpp"

#include <algorithm>
#include <cctype>

namespace Velmar::Center {

std::optional<std::wstring> FirstDropFilePath(core::ByteView block) {
    auto files = platform::ui::readDropFiles(block);
    if (!files || files->paths.empty()) return std::nullopt;
    return std::move(files->paths.front());
}

std::optional<std::int32_t> FileListPlace(const std::wstring& path, const std::vector<std::string>& shared_folders,
                                          const std::function<bool(wchar_t letter)>& is_peer_drive) {
    for (const auto& folder : shared_folders) {
        if (folder.empty()) continue;
        std::wstring prefix = platform::ui::widen(folder);
        if (prefix.back() != L'\\') prefix.push_back(L'\\');
        if (path.starts_with(prefix)) return kFilesInSharedFolder;
    }
    if (path.size() >= 2 && path[1] == L':' && is_peer_drive && is_peer_drive(path[0])) return kFilesOnPeerDrive;
    return std::nullopt;
}

std::string PeerShareHostPrefix(const core::RadioAddress& address) {
    // The host name's last two digits are the installation's index: every index counts.
    const std::string host = core::FormatPeerHostName(address, 0);
    return "\\\\" + host.substr(0, host.size() - 2);
}

bool IsShareOfPeer(const std::string& remote_name, const core::RadioAddress& address) {
    const std::string prefix = PeerShareHostPrefix(address);
    return remote_name.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), remote_name.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

}  // namespace Velmar::Center
