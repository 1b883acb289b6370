#pragma once

#include "core/result.hpp"

#include <filesystem>
#include <optional>
#include <string>

// GetPrivateProfileString and WritePrivateProfileString: key=value lines in [sections] of an ini
// file, names compared case-insensitively. A file that starts with the UTF-16LE byte-order mark is
// read and written as UTF-16LE, as Windows does; any other as UTF-8. Texts are UTF-8 here.
namespace platform {

std::optional<std::string> readProfileString(const std::filesystem::path& file, const std::string& section,
                                             const std::string& key);
// Replaces the key's value, or adds the key (and the section) when missing; the file's other
// lines and its encoding stay as they are; a missing file is created.
core::Result<void> writeProfileString(const std::filesystem::path& file, const std::string& section,
                                      const std::string& key, const std::string& value);

}  // namespace platform
