#pragma once

#include "core/bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Copied and dropped files cross PCs as paths of the holder's WebDAV share, never as file bytes:
// "/velmarfs/<host>/root/<drive letter>/<rest>", where <host> is "SERVERNAME" for the server PC
// and a client PC's peer host name for a client. The receiver turns each into a path it can open:
// its own file, or a file on the drive it mounted from the holder's share. Paths are UTF-8 here.
namespace Velmar::Clipboard {

// The name every share path gives the server PC, whatever its own host name.
inline constexpr std::string_view kServerShareHost = "SERVERNAME";

// The desktop program's file list: a DROPFILES block whose pt.x says the files lie on a drive
// mounted from a peer (0: in this PC's shared folders) and whose pt.y carries, for a client's
// clipboard list, the index of the server it was asked for.
struct FileListBlock {
    bool on_peer_drive = false;
    std::uint32_t server_index = 0;
    std::vector<std::string> paths;
};

// The block as the desktop program sends it: more than 22 bytes, the list at offset 20, its last
// two characters NUL. 8-bit paths are widened byte by byte. Nothing for anything else.
std::optional<FileListBlock> ReadFileListBlock(core::ByteView block);

// What the sending PC knows to name its files on the shares.
struct ShareSender {
    bool server = false;
    // Client: this PC's peer host name under the server the list goes to.
    std::string own_host_name;
    // Server: the peer host name of the client share mounted under the letter, empty when none.
    std::function<std::string(char letter)> drive_host;
};

// The SharePathList of the block: each path's share path with a 0 byte, then one more 0 byte.
// Nothing when no path can be named: an empty list, files on a drive no peer share is mounted
// under, or a path that lacks the drive prefix of the first one (all must lie on that drive).
std::optional<core::Bytes> ToSharePathList(const FileListBlock& block, const ShareSender& sender);

// A peer share this PC mounted, as its mount record holds it.
struct MountedShare {
    char letter = 0;
    std::string host_name;
};

// What the receiving PC knows to open a peer's share paths.
struct ShareReceiver {
    bool server = false;
    // Server: the mounted client shares, slot 0 first; client: its server's share (one or none).
    std::vector<MountedShare> mounts;
    // Client: this PC's peer host name under the server the list came from.
    std::string own_host_name;
    // Whether one of this PC's own files (Windows form) lies in a folder it shares now.
    std::function<bool(const std::string& path)> shares_own_file;
};

// The Windows-form paths of a received SharePathList. A peer's paths are no more than names:
// the whole list is refused when a path leaves the share it names (an empty, "." or ".." name,
// or one Windows would shorten to nothing), names one of this PC's own files outside its shared
// folders, or lacks the prefix of the first path; nothing either when no share fits the first.
std::optional<std::vector<std::string>> FromSharePathList(core::ByteView list, const ShareReceiver& receiver);

// The wide DROPFILES block the desktop program takes for a received list (pt 0, fNC 0); nothing
// when it would be longer than `max_size`.
std::optional<core::Bytes> LocalFileListRecord(const std::vector<std::string>& paths, std::size_t max_size);

}  // namespace Velmar::Clipboard
