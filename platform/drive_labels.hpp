#pragma once

#include "core/result.hpp"
#include "platform/registry.hpp"

#include <string>

namespace platform {

// The names the file browser shows for network drives: kept per share in the current user's
// hive, under the share's remote name with every backslash made '#'.
class DriveLabels {
public:
    static constexpr const char* kMountPointsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MountPoints2";

    // The key name of a share's remote name ("\\host@SSL@port\DavWWWRoot").
    static std::string keyOf(std::string remote_name);
    // Names the share's drive (the shell folder's put_Name); the key is made when missing.
    static core::Result<void> set(const Registry& registry, const std::string& remote_name, const std::string& label);
};

}  // namespace platform
