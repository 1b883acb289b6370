#pragma once

#include "core/bytes.hpp"

#include <filesystem>

namespace tests {

// A fresh folder below the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A path of exactly length characters below dir (not created), as a root under a deep home folder
// is: made of folders of at most 60 characters. length must pass dir's own by at least 2.
std::filesystem::path longPathBelow(const std::filesystem::path& dir, std::size_t length);

// Writes the bytes as the whole file, making its folders first.
void writeWholeFile(const std::filesystem::path& path, core::ByteView bytes);

}  // namespace tests
