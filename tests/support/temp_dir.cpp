#include "tests/support/temp_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace tests {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmar-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path longPathBelow(const std::filesystem::path& dir, std::size_t length) {
    std::filesystem::path path = dir;
    char letter = 'a';
    while (path.string().size() + 1 < length) {
        const std::size_t left = length - path.string().size() - 1;
        // Never leave a single character for a last folder of its own: it needs its separator too.
        const std::size_t folder = left <= 60 ? left : std::min<std::size_t>(60, left - 2);
        path /= std::string(folder, letter++);
    }
    return path;
}

void writeWholeFile(const std::filesystem::path& path, core::ByteView bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tests
