#include "platform/file.hpp"

#include <array>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Lock bytes far past any record: one marks a holder with write access, one a holder that
// denies writers.
constexpr off_t kWriterByte = off_t{1} << 40;
constexpr off_t kDenyWriteByte = kWriterByte + 1;

bool otherHolds(int fd, off_t byte) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = byte;
    probe.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
    return probe.l_type != F_UNLCK;
}

bool hold(int fd, off_t byte) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

core::Result<File> File::open(const std::filesystem::path& path, Access access, Share share,
                              Disposition disposition, unsigned create_mode) {
    if (disposition == Disposition::createAlways && access != Access::readWrite)
        return core::makeError(std::errc::invalid_argument, "create " + path.string() + " without write access");
    // Non-blocking, so that the open of a FIFO does not wait for its other end; a regular file's
    // reads and writes ignore the flag.
    int flags = O_CLOEXEC | O_NONBLOCK | (access == Access::readWrite ? O_RDWR : O_RDONLY);
    if (disposition == Disposition::createAlways) flags |= O_CREAT;
    const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(create_mode));
    if (fd < 0) return core::errnoError("open " + path.string());
    File file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return core::errnoError("stat " + path.string());
    if (!S_ISREG(info.st_mode))
        return core::makeError(std::errc::invalid_argument, "open " + path.string() + " (not a regular file)");
    const bool writes = access == Access::readWrite;
    const bool denies_writers = share == Share::read;
    if ((writes && otherHolds(fd, kDenyWriteByte)) || (denies_writers && otherHolds(fd, kWriterByte)))
        return core::makeError(std::errc::device_or_resource_busy, "open " + path.string() + " (sharing violation)");
    if ((writes && !hold(fd, kWriterByte)) || (denies_writers && !hold(fd, kDenyWriteByte)))
        return core::errnoError("lock " + path.string());
    if (disposition == Disposition::createAlways && ::ftruncate(fd, 0) != 0)
        return core::errnoError("truncate " + path.string());
    return file;
}

File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

File::~File() { close(); }

void File::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

core::Result<std::size_t> File::read(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd_, out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return core::errnoError("read");
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

core::Result<std::size_t> File::write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done > 0) break;
            return core::errnoError("write");
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

core::Result<std::uint64_t> File::seek(std::uint64_t offset) {
    const off_t at = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
    if (at < 0) return core::errnoError("seek");
    return static_cast<std::uint64_t>(at);
}

core::Result<void> File::commit() {
    if (::fsync(fd_) != 0) return core::errnoError("commit");
    return core::ok();
}

core::Result<core::Bytes> readSmallFile(const std::filesystem::path& path, std::size_t max_size) {
    auto file = File::open(path, File::Access::read, File::Share::readWrite, File::Disposition::openExisting);
    if (!file) return file.error();
    // Read to its end rather than to its measured size: a file may grow while it is read.
    core::Bytes bytes;
    std::array<std::uint8_t, 4096> chunk{};
    for (;;) {
        auto got = file->read(chunk);
        if (!got) return core::Error{got.error().code, got.error().context + " " + path.string()};
        if (bytes.size() + *got > max_size)
            return core::makeError(std::errc::file_too_large,
                                   "read " + path.string() + " (more than " + std::to_string(max_size) + " bytes)");
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*got));
        if (*got < chunk.size()) return bytes;
    }
}

core::Result<std::uint64_t> File::size() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return core::errnoError("stat");
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace platform
