#include "universe/transport/http/delete_tree.hpp"

namespace Velmar::Http {

bool DeleteShellItemTree(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return false;
    // remove_all does not follow links (it unlinks them), also for the top path itself.
    std::filesystem::remove_all(path, error);
    return !error;
}

}  // namespace Velmar::Http
