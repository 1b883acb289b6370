#pragma once

#include <optional>
#include <string>
#include <string_view>

// Paths that cross a process or a machine keep the Windows form; the drive C: stands for the
// native root, so C:\x\y.txt is /x/y.txt. Other drive letters name peers' drives, which this
// codec does not place.
namespace platform::windows_path {

// The native path of an absolute Windows path on C: ("C:\" or "c:\" followed by names separated
// by backslashes). Nothing for another drive, a relative path, or a path holding "/" (which
// would name a different file on each side).
std::optional<std::string> toNative(std::string_view windows_path);

}  // namespace platform::windows_path
