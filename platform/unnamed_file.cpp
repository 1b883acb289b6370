#include "platform/unnamed_file.hpp"

#include "platform/random.hpp"
#include "platform/write_whole.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

constexpr int kNameAttempts = 8;

core::Result<std::filesystem::path> hiddenName(const std::filesystem::path& folder) {
    std::array<std::uint8_t, 8> random{};
    if (auto filled = randomBytes(random); !filled) return filled.error();
    std::string name = ".velmar-put-";
    for (const std::uint8_t byte : random) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        name += hex;
    }
    return folder / name;
}

// Links the open file `fd` at `path`. The descriptor's entry in /proc names even an unnamed
// file, and linking through it needs no privilege (open(2), O_TMPFILE).
int linkDescriptor(int fd, const std::filesystem::path& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
}

}  // namespace

core::Result<UnnamedFile> UnnamedFile::create(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) return UnnamedFile(fd, folder, {});
    // Older kernels read O_TMPFILE as a folder opened for writing.
    if (errno != EOPNOTSUPP && errno != EISDIR) return core::errnoError("create unnamed file in " + folder.string());
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        auto name = hiddenName(folder);
        if (!name) return name.error();
        // Made here or not at all, never through a name planted in its way.
        const int named = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (named >= 0) return UnnamedFile(named, folder, std::move(*name));
        if (errno != EEXIST) return core::errnoError("create " + name->string());
    }
    return core::makeError(std::errc::file_exists, "create hidden file in " + folder.string());
}

UnnamedFile::UnnamedFile(UnnamedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), folder_(std::move(other.folder_)), stand_in_(std::exchange(other.stand_in_, {})) {}

UnnamedFile::~UnnamedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!stand_in_.empty()) ::unlink(stand_in_.c_str());
}

core::Result<void> UnnamedFile::write(core::ByteView bytes) { return writeWhole(fd_, bytes, "new file in " + folder_.string()); }

core::Result<void> UnnamedFile::publish(const std::filesystem::path& target) {
    if (fd_ < 0) return core::makeError(std::errc::bad_file_descriptor, "publish " + target.string());
    if (stand_in_.empty()) {
        // A new name takes the file at once; an existing one is replaced through a hidden name,
        // since only a rename replaces a file in one step.
        if (linkDescriptor(fd_, target) == 0) {
            ::close(std::exchange(fd_, -1));
            return core::ok();
        }
        if (errno != EEXIST) return core::errnoError("link " + target.string());
        for (int attempt = 0; attempt < kNameAttempts && stand_in_.empty(); ++attempt) {
            auto name = hiddenName(folder_);
            if (!name) return name.error();
            if (linkDescriptor(fd_, *name) == 0) stand_in_ = std::move(*name);
            else if (errno != EEXIST) return core::errnoError("link " + name->string());
        }
        if (stand_in_.empty()) return core::makeError(std::errc::file_exists, "link in " + folder_.string());
    }
    if (::rename(stand_in_.c_str(), target.c_str()) != 0) return core::errnoError("rename to " + target.string());
    stand_in_.clear();
    ::close(std::exchange(fd_, -1));
    return core::ok();
}

}  // namespace platform
