#pragma once

#include "core/result.hpp"

#include <filesystem>
#include <string_view>

namespace platform {

// Replaces the file's content whole: the bytes go to a new file beside it ("<name>.new"), are
// synced to the disk and renamed over the old one, so a failed write or a crash leaves the old
// file as it was and a reader sees one or the other, never a mix. The new file takes the old
// one's permissions. Callers serialise writers of one file.
core::Result<void> replaceFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace platform
