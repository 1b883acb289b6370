#pragma once

#include <filesystem>

namespace Velmar::Http {

// Deletes a file or a folder with everything in it, permanently. A symbolic link inside the tree
// is removed as a link: what it points to is never touched. False when the path does not exist
// or anything of it could not be deleted.
bool DeleteShellItemTree(const std::filesystem::path& path);

}  // namespace Velmar::Http
