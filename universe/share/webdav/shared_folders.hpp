#pragma once

#include "core/bytes.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Velmar::Http {

// What the user grants on one shared folder.
enum class FolderAccess { none, read, readWrite };

// Where a path of the served tree stands with the shared folders.
enum class ShareCheck { outside, allowed, refused };

// The folders the user shares, keyed by their Windows-form path ("C:\Users\Me").
using SharedFolderMap = std::map<std::string, FolderAccess>;

// The list of the desktop program's shared-folder command: "path;access;" pairs, read up to the
// first ";"-less rest. "RW" grants reading and writing, any other access starting with "R"
// reading only. A later pair for a path replaces the earlier one. A path that is not an
// absolute Windows path, or holds "." or "..", is left out: its link would not stay inside
// the share root.
SharedFolderMap ParseSharedFolderList(const std::string& text);

// The components a folder's link mirrors below the share root: the drive letter, then each name.
std::vector<std::string> SplitSharePath(const std::string& folder);

// The shared folders grafted into the Home folder's "root" as folder links that mirror each
// folder's path (C:\Users\Me becomes root/C/Users/Me), and the access rules a peer's request
// meets there. Rebuilds run on the pipe's strand, checks on the server's threads; one mutex
// makes each check see the old or the new list whole.
class SharedFolders {
public:
    explicit SharedFolders(std::filesystem::path home);

    // A new list, as PIPE_CMD_SHARED_FOLDERS carries it: UTF-16LE ending with ";" and a NUL, or
    // a lone NUL for no folder. Anything else changes nothing and answers false. Links of
    // folders that left the list go with the levels they emptied; folders that joined and exist
    // get theirs; a folder in both keeps its link and takes its new access at once.
    bool Rebuild(core::ByteView list);

    // For a native path of the served tree: outside the share root, or whether the folder that
    // holds it grants reading (also the folder itself and the levels on the way to it) or
    // writing (inside the folder only). A path that a link inside the folder leads out of it is
    // refused.
    ShareCheck CanRead(const std::string& path) const;
    ShareCheck CanWrite(const std::string& path) const;
    // Whether a Windows-form path of this PC is one of the shared folders or lies inside one
    // that grants reading, once its links are followed: what a peer may name of this PC's files.
    bool SharesWindowsPath(const std::string& path) const;

    const std::filesystem::path& shareRoot() const { return share_root_; }

private:
    ShareCheck check(const std::string& path, FolderAccess wanted) const;
    void CreateShareLink(const std::string& folder) const;
    void RemoveShareLink(const std::string& folder) const;
    std::string linkPrefix(const std::string& folder) const;

    const std::filesystem::path home_;
    const std::filesystem::path share_root_;
    const std::string share_root_prefix_;  // the share root with a slash: what starts a path inside it
    mutable std::mutex mutex_;
    SharedFolderMap folders_;
};

}  // namespace Velmar::Http
