#include "universe/share/clipboard/share_paths.hpp"

#include "core/utf16.hpp"
#include "platform/ui/drop_files.hpp"
#include "platform/ui/wide_text.hpp"

#include <algorithm>
#include <cctype>

namespace Velmar::Clipboard {
namespace {

using platform::ui::kDropFilesHeaderSize;

// A block this long holds at most the header and an empty list.
constexpr std::size_t kNoFileListSize = 22;
constexpr std::string_view kShareRoot = "/velmarfs/";
constexpr std::string_view kReceivedShareRoot = "\\velmarfs\\";

bool isDriveLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// The path with "\" made "/" and every ":" left out: C:\Users\Me gives C/Users/Me.
std::string convertedSharePath(std::string_view path) {
    std::string converted;
    converted.reserve(path.size());
    for (const char c : path) {
        if (c == ':') continue;
        converted.push_back(c == '\\' ? '/' : c);
    }
    return converted;
}

// Names Windows keeps as they are and that stay where they are named: not empty, none that the
// system shortens to nothing by dropping trailing dots and blanks ("." and ".." among them), no
// ":" that would name a drive or a stream.
bool keepsItsPlace(std::string_view rest) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(rest.find('\\', start), rest.size());
        const std::string_view name = rest.substr(start, end - start);
        if (name.find_first_not_of(". ") == std::string_view::npos) return false;
        if (name.find(':') != std::string_view::npos) return false;
        if (end == rest.size()) return true;
        start = end + 1;
    }
}

// How every path of a received list becomes a local path: the prefix it must start with goes and
// `local_head` takes its place; for this PC's own files (no head) the drive letter that follows
// the prefix gets its ":" back.
struct ReceivedRule {
    std::string prefix;
    std::string local_head;
};

std::optional<ReceivedRule> chooseReceivedRule(const std::string& first, const ShareReceiver& receiver) {
    const std::string server_root = std::string(kReceivedShareRoot) + std::string(kServerShareHost) + "\\";
    const auto drive = [](char letter) { return std::string{letter} + ":\\"; };
    if (receiver.server) {
        if (first.starts_with(server_root + "root\\")) return ReceivedRule{server_root + "root\\", {}};
        for (const auto& mount : receiver.mounts) {
            if (mount.letter == 0 || mount.host_name.empty()) continue;
            std::string prefix = std::string(kReceivedShareRoot) + mount.host_name + "\\";
            if (first.starts_with(prefix)) return ReceivedRule{std::move(prefix), drive(mount.letter)};
        }
        return std::nullopt;
    }
    if (receiver.mounts.empty() || receiver.mounts.front().letter == 0 || receiver.mounts.front().host_name.empty())
        return std::nullopt;
    const char letter = receiver.mounts.front().letter;
    if (first.starts_with(server_root)) return ReceivedRule{server_root, drive(letter)};
    if (!first.starts_with(kReceivedShareRoot)) return std::nullopt;
    const std::string own = std::string(kReceivedShareRoot) + receiver.own_host_name + "\\root\\";
    if (!receiver.own_host_name.empty() && first.starts_with(own)) return ReceivedRule{own, {}};
    // Another client's file, through that client's folder on the server's share: every path
    // must lie in the same folder.
    const std::size_t host_end = first.find('\\', kReceivedShareRoot.size());
    if (host_end == std::string::npos) return std::nullopt;
    const std::string folder = first.substr(kReceivedShareRoot.size(), host_end - kReceivedShareRoot.size());
    if (!keepsItsPlace(folder)) return std::nullopt;
    return ReceivedRule{first.substr(0, host_end + 1), drive(letter) + folder + "\\"};
}

std::optional<std::string> localPath(const std::string& received, const ReceivedRule& rule, const ShareReceiver& receiver) {
    if (!received.starts_with(rule.prefix)) return std::nullopt;
    std::string_view rest(received);
    rest.remove_prefix(rule.prefix.size());
    std::string local = rule.local_head;
    const bool own_file = local.empty();
    if (own_file) {
        if (rest.size() < 3 || !isDriveLetter(rest[0]) || rest[1] != '\\') return std::nullopt;
        local = std::string{rest[0]} + ":\\";
        rest.remove_prefix(2);
    }
    if (!keepsItsPlace(rest)) return std::nullopt;
    local += rest;
    if (own_file && !(receiver.shares_own_file && receiver.shares_own_file(local))) return std::nullopt;
    return local;
}

}  // namespace

std::optional<FileListBlock> ReadFileListBlock(core::ByteView block) {
    const std::size_t size = block.size();
    if (size <= kNoFileListSize) return std::nullopt;
    const bool wide = core::loadLe32(block.data() + platform::ui::kDropFilesWideOffset) != 0;
    const std::size_t unit = wide ? 2 : 1;
    if (std::any_of(block.end() - static_cast<std::ptrdiff_t>(2 * unit), block.end(), [](std::uint8_t b) { return b != 0; }))
        return std::nullopt;
    FileListBlock list;
    list.on_peer_drive = core::loadLe32(block.data() + platform::ui::kDropFilesPointOffset) != 0;
    list.server_index = core::loadLe32(block.data() + platform::ui::kDropFilesPointOffset + 4);
    std::size_t start = kDropFilesHeaderSize;
    // The two closing NULs end every scan inside the block, whatever the list's alignment.
    for (std::size_t at = start; at + unit <= size; at += unit) {
        if (block[at] != 0 || (wide && block[at + 1] != 0)) continue;
        if (at == start) break;
        const core::ByteView chars = block.subspan(start, at - start);
        if (wide) {
            list.paths.push_back(core::utf16LeToUtf8(chars));
        } else {
            std::string path;
            for (const std::uint8_t c : chars) core::appendUtf8(path, c);
            list.paths.push_back(std::move(path));
        }
        start = at + unit;
    }
    return list;
}

std::optional<core::Bytes> ToSharePathList(const FileListBlock& block, const ShareSender& sender) {
    if (block.paths.empty()) return std::nullopt;
    const std::string& first = block.paths.front();
    // Every path must start with `required`; its converted form loses `cut` characters and gets
    // `head` in front.
    std::string required, head;
    std::size_t cut = 0;
    if (!block.on_peer_drive) {
        head = std::string(kShareRoot) + (sender.server ? std::string(kServerShareHost) : sender.own_host_name) + "/root/";
    } else if (sender.server) {
        // A client's share mounted here holds its shared folders below "root".
        if (!isDriveLetter(first[0])) return std::nullopt;
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(first[0])));
        const std::string host = sender.drive_host ? sender.drive_host(letter) : std::string();
        if (host.empty()) return std::nullopt;
        required = first.substr(0, 1) + ":\\root\\";
        head = std::string(kShareRoot) + host + "/root";
        cut = 6;
    } else if (first.size() > 8 && first.compare(1, 7, ":\\root\\") == 0) {
        // The server's own shared folders on its share.
        required = first.substr(0, 8);
        head = std::string(kShareRoot) + std::string(kServerShareHost);
        cut = 1;
    } else if (first.size() > 8 && first.compare(1, 8, ":\\velmar") == 0) {
        // Another client's folder on the server's share: the folder's name is the host.
        const std::size_t host_end = first.find('\\', 3);
        if (host_end == std::string::npos) return std::nullopt;
        required = first.substr(0, host_end + 1);
        head = std::string(kShareRoot);
        cut = 2;
    } else {
        // Not on the server's share: no peer could open such a path.
        return std::nullopt;
    }
    core::Bytes list;
    for (const auto& path : block.paths) {
        if (!path.starts_with(required)) return std::nullopt;
        const std::string converted = convertedSharePath(path);
        list.insert(list.end(), head.begin(), head.end());
        list.insert(list.end(), converted.begin() + static_cast<std::ptrdiff_t>(std::min(cut, converted.size())), converted.end());
        list.push_back(0);
    }
    list.push_back(0);
    return list;
}

std::optional<std::vector<std::string>> FromSharePathList(core::ByteView list, const ShareReceiver& receiver) {
    const std::size_t size = list.size();
    if (size < 2 || list[size - 1] != 0 || list[size - 2] != 0) return std::nullopt;
    std::vector<std::string> received;
    std::string current;
    for (const std::uint8_t byte : list) {
        if (byte != 0) {
            current.push_back(byte == '/' ? '\\' : static_cast<char>(byte));
            continue;
        }
        if (current.empty()) break;
        received.push_back(std::move(current));
        current.clear();
    }
    if (received.empty()) return std::nullopt;
    const auto rule = chooseReceivedRule(received.front(), receiver);
    if (!rule) return std::nullopt;
    std::vector<std::string> local;
    local.reserve(received.size());
    for (const auto& path : received) {
        auto translated = localPath(path, *rule, receiver);
        if (!translated) return std::nullopt;
        local.push_back(std::move(*translated));
    }
    return local;
}

std::optional<core::Bytes> LocalFileListRecord(const std::vector<std::string>& paths, std::size_t max_size) {
    platform::ui::DropFiles files;
    files.paths.reserve(paths.size());
    for (const auto& path : paths) files.paths.push_back(platform::ui::widen(path));
    auto record = platform::ui::writeDropFiles(files);
    if (record.size() > max_size) return std::nullopt;
    return record;
}

}  // namespace Velmar::Clipboard
