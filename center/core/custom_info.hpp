#pragma once

#include "platform/root.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Velmar::Center {

// The per-user file CustomInfo.Ini (UTF-16LE with its byte-order mark), section [Settings]: the
// view preferences and the shared folders with their access, "RO" or "RW".
struct CustomInfo {
    std::filesystem::path path;  // empty when the per-user folder cannot be had
    std::int32_t user_preference = 0;
    std::vector<std::string> shared_folder_paths;
    std::vector<std::string> shared_folder_access;  // parallel to the paths

    // The SharedFolders value: path, access, path, access ..., each element followed by ";".
    static std::string joinSharedFolders(const std::vector<std::string>& paths, const std::vector<std::string>& access);
    // The elements of a SharedFolders value: odd ones are paths, even ones their access; text after
    // the last ";" is dropped, so the two lists may differ in length.
    void splitSharedFolders(const std::string& value);
};

// Reads CustomInfo.Ini of the current user, creating it with its defaults (UserPreference 0, the
// profile and the public folder read-only) on the first start.
CustomInfo LoadCustomInfo(const platform::Root& root);

}  // namespace Velmar::Center
