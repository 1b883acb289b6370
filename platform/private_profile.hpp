#pragma once

#include "core/result.hpp"

#include <filesystem>
#include <optional>
#include <string>

// GetPrivateProfileString and WritePrivateProfileString: key=value lines in [sections] of an ini
// file, names compared case-insensitively. A file that starts with the UTF-16LE byte-order mark is
// read and written as UTF-16LE, as Windows does; any other as UTF-8. Texts are UTF-8 here.
// A file that is not a regular file after following links, or larger than kMaxProfileSize, is not
// used: a line is logged, readers find nothing and writers fail, leaving it as it is.
namespace platform {

inline constexpr std::size_t kMaxProfileSize = 1024 * 1024;

std::optional<std::string> readProfileString(const std::filesystem::path& file, const std::string& section,
                                             const std::string& key);
// Replaces the key's value, or adds the key (and the section) when missing; the file's other
// lines and its encoding stay as they are; a missing file is created.
// Succeeds for a file that readers and writers use, also a missing one; else the reason, logged.
core::Result<void> checkProfileFile(const std::filesystem::path& file);
core::Result<void> writeProfileString(const std::filesystem::path& file, const std::string& section,
                                      const std::string& key, const std::string& value);

}  // namespace platform
