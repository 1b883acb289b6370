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
// The Windows form of an absolute native path: "/" is "C:\", "/x/y" is "C:\x\y". Nothing for a
// relative path, or a name holding "\" (which Windows would read as two names).
std::optional<std::string> fromNative(std::string_view native_path);

}  // namespace platform::windows_path
