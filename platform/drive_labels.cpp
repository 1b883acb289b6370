#include "platform/drive_labels.hpp"

#include <algorithm>

namespace platform {

std::string DriveLabels::keyOf(std::string remote_name) {
    std::replace(remote_name.begin(), remote_name.end(), '\\', '#');
    return remote_name;
}

core::Result<void> DriveLabels::set(const Registry& registry, const std::string& remote_name, const std::string& label) {
    auto entry = registry.create(Registry::Hive::currentUser, std::string(kMountPointsKey) + "\\" + keyOf(remote_name));
    if (!entry) return entry.error();
    (void)entry->setString("_CommentFromDesktopINI", "");
    (void)entry->setString("_LabelFromDesktopINI", "");
    return entry->setString("_LabelFromReg", label);
}

}  // namespace platform
