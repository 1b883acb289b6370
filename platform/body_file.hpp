#pragma once

#include "core/bytes.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>

namespace platform {

// The temporary file that receives a request body too large to keep in memory. The file is made
// exclusively, never through a link, under an unpredictable name in a folder that only this
// program may enter, so another local user can neither plant nor read it. It is deleted with the
// object unless released.
class BodyFile {
public:
    // `folder` is created with mode 0700 when missing and refused when it is a link, belongs to
    // another user or is open to others. Fails when the system's random source fails.
    static core::Result<BodyFile> create(const std::filesystem::path& folder);
    // Deletes the files in `folder` that a process killed while receiving left behind; made and
    // refused as create() does. For a program's start, before any body arrives.
    static core::Result<void> clearFolder(const std::filesystem::path& folder);

    BodyFile() = default;
    BodyFile(BodyFile&& other) noexcept;
    BodyFile& operator=(BodyFile&& other) noexcept;
    BodyFile(const BodyFile&) = delete;
    BodyFile& operator=(const BodyFile&) = delete;
    ~BodyFile();

    bool isOpen() const { return fd_ >= 0; }
    // Empty when there is no file (none made, deleted or released).
    const std::filesystem::path& path() const { return path_; }

    // Appends all bytes.
    core::Result<void> write(core::ByteView bytes);
    // The whole file from its start; an error when it holds more than `max_size` bytes.
    core::Result<core::Bytes> readAll(std::uint64_t max_size) const;
    // Closes the handle; the file stays until remove() or the destructor.
    void close();
    // Closes and deletes the file.
    void remove();
    // Closes the handle and hands the file to the caller, who deletes or moves it.
    std::filesystem::path release();

private:
    BodyFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::filesystem::path path_;
};

}  // namespace platform
