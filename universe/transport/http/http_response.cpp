#include "universe/transport/http/http_response.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Velmar::Http {
namespace {

constexpr std::int64_t kSequentialReadFrom = 65536;

}  // namespace

BufferResponse::BufferResponse(int status, core::Bytes body, bool chunked)
    : status_(status), body_(std::move(body)), chunked_(chunked), end_(body_.size()) {}

bool BufferResponse::SelectRange(std::int64_t start, std::int64_t length) {
    if (start < 0 || length < 0 || static_cast<std::uint64_t>(start) > body_.size() ||
        static_cast<std::uint64_t>(length) > body_.size() - static_cast<std::uint64_t>(start))
        return false;
    position_ = static_cast<std::size_t>(start);
    end_ = static_cast<std::size_t>(start + length);
    return true;
}

std::optional<std::size_t> BufferResponse::ReadBody(std::span<std::uint8_t> buffer) {
    const std::size_t n = std::min(buffer.size(), end_ - position_);
    std::copy_n(body_.begin() + static_cast<std::ptrdiff_t>(position_), n, buffer.begin());
    position_ += n;
    return n;
}

std::unique_ptr<FileResponse> FileResponse::open(const std::filesystem::path& path, bool chunked) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    return adopt(fd, chunked);
}

std::unique_ptr<FileResponse> FileResponse::adopt(int fd, bool chunked) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // A body of several writes is read front to back, so the kernel may read further ahead; a
    // small one would only pay the call.
    if (info.st_size > kSequentialReadFrom) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::unique_ptr<FileResponse>(new FileResponse(fd, info.st_size, chunked));
}

FileResponse::~FileResponse() { ::close(fd_); }

bool FileResponse::SelectRange(std::int64_t start, std::int64_t length) {
    if (start < 0 || length < 0 || start > size_ || length > size_ - start) return false;
    position_ = start;
    end_ = start + length;
    return true;
}

std::size_t FileResponse::readAt(std::span<std::uint8_t> buffer) {
    std::size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = ::pread(fd_, buffer.data() + got, buffer.size() - got, position_ + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Straight into the piece: the bytes are copied once, from the file into the buffer that TLS
// encrypts from.
std::optional<std::size_t> FileResponse::ReadBody(std::span<std::uint8_t> buffer) {
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), end_ - position_));
    // A file that shrank under us cannot fill the length already announced.
    if (readAt(buffer.first(want)) != want) return std::nullopt;
    position_ += static_cast<std::int64_t>(want);
    return want;
}

}  // namespace Velmar::Http
