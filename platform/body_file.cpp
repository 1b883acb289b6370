#include "platform/body_file.hpp"

#include "platform/random.hpp"
#include "platform/write_whole.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

constexpr std::string_view kNameAlphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::size_t kNameLength = 24;
constexpr int kCreateAttempts = 8;

core::Result<void> ensurePrivateFolder(const std::filesystem::path& folder) {
    std::error_code error;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return core::errnoError("mkdir " + folder.string());
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return core::errnoError("lstat " + folder.string());
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0)
        return core::makeError(std::errc::permission_denied, "body folder " + folder.string() + " is not private");
    return core::ok();
}

// 24 characters drawn uniformly from the alphabet: bytes past the last whole multiple of 62 are
// drawn again so no character is more likely than another.
core::Result<std::string> randomName() {
    std::string name;
    while (name.size() < kNameLength) {
        std::array<std::uint8_t, 32> bytes{};
        if (auto filled = platform::randomBytes(bytes); !filled) return filled.error();
        for (std::uint8_t byte : bytes) {
            if (byte >= 62 * 4 || name.size() == kNameLength) continue;
            name += kNameAlphabet[byte % 62];
        }
    }
    return name + ".tmf";
}

}  // namespace

core::Result<BodyFile> BodyFile::create(const std::filesystem::path& folder) {
    if (auto ready = ensurePrivateFolder(folder); !ready) return ready.error();
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        auto name = randomName();
        if (!name) return name.error();
        std::filesystem::path path = folder / *name;
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return BodyFile(fd, std::move(path));
        if (errno != EEXIST) return core::errnoError("create " + path.string());
    }
    return core::makeError(std::errc::file_exists, "create body file in " + folder.string());
}

core::Result<void> BodyFile::clearFolder(const std::filesystem::path& folder) {
    if (auto ready = ensurePrivateFolder(folder); !ready) return ready.error();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (::unlink(entry.path().c_str()) != 0 && errno != ENOENT) return core::errnoError("unlink " + entry.path().string());
    if (error) return core::makeError(std::errc(error.value()), "list " + folder.string());
    return core::ok();
}

BodyFile::BodyFile(BodyFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
    other.path_.clear();
}

BodyFile& BodyFile::operator=(BodyFile&& other) noexcept {
    if (this != &other) {
        remove();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
        other.path_.clear();
    }
    return *this;
}

BodyFile::~BodyFile() { remove(); }

core::Result<void> BodyFile::write(core::ByteView bytes) { return writeWhole(fd_, bytes, path_.string()); }

core::Result<core::Bytes> BodyFile::readAll(std::uint64_t max_size) const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return core::errnoError("fstat " + path_.string());
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > max_size) return core::makeError(std::errc::file_too_large, "read " + path_.string());
    core::Bytes bytes(size);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return core::errnoError("read " + path_.string());
        if (n == 0) return core::makeError(std::errc::io_error, "read " + path_.string() + " (file shrank)");
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

void BodyFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void BodyFile::remove() {
    close();
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

std::filesystem::path BodyFile::release() {
    close();
    return std::exchange(path_, {});
}

}  // namespace platform
