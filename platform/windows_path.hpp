#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Paths that cross a process or a machine keep the Windows form; the drive C: stands for the
// native root, so C:\x\y.txt is /x/y.txt. Other drive letters name peers' drives, which this
// codec places only when given the root's drive folder.
namespace platform::windows_path {

// The native path of an absolute Windows path on C: ("C:\" or "c:\" followed by names separated
// by backslashes). Nothing for another drive, a relative path, or a path holding "/" (which
// would name a different file on each side).
std::optional<std::string> toNative(std::string_view windows_path);
// The Windows form of an absolute native path: "/" is "C:\", "/x/y" is "C:\x\y". Nothing for a
// relative path, or a name holding "\" (which Windows would read as two names).
std::optional<std::string> fromNative(std::string_view native_path);

// The same with the root's drive folder (Root::drivesDir(), absolute): every other letter's
// drive is its folder there named by the capital letter, so Z:\x is <drives>/Z/x and back.
// These take paths other programs hand over, so a path with an empty, "." or ".." name, which
// could lead out of a drive's folder, is nothing too (a folder's path may end in a separator).
std::optional<std::string> toNative(std::string_view windows_path, const std::filesystem::path& drives_dir);
std::optional<std::string> fromNative(std::string_view native_path, const std::filesystem::path& drives_dir);

}  // namespace platform::windows_path
