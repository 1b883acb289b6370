#pragma once

#include <string>
#include <vector>

namespace Velmar::Center {

// The folders this PC shares, in Windows form, each with its access ("RO" or "RW"), as the
// shared-folder page edits a copy of them. A folder is never listed together with a folder
// inside it: the outer one covers it.
struct SharedFolderList {
    std::vector<std::wstring> paths;
    std::vector<std::wstring> access;  // parallel to the paths

    // Adds the candidates that name existing folders of this PC, read only. A candidate covered
    // by a listed folder is skipped; listed folders inside a candidate give way to it, even when
    // it then turns out to be no folder. Prefixes count on a name boundary only: C:\Data covers
    // C:\Data\Sub but not C:\Data2. With `probe` nothing changes and the answer is whether any
    // candidate could be added. True when one was (or could be).
    bool add(const std::vector<std::wstring>& candidates, bool probe);
    // Removes every entry of that exact path; false when there was none.
    bool remove(const std::wstring& path);
};

}  // namespace Velmar::Center
