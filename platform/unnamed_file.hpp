#pragma once

#include "core/bytes.hpp"
#include "core/result.hpp"

#include <filesystem>

namespace platform {

// A new file that has no name until it is complete: it is made unnamed in its folder (O_TMPFILE)
// and linked in only by publish(), so a process killed while writing it leaves nothing behind in
// the folder. Where the folder's file system cannot make unnamed files, a hidden name
// (".velmar-put-" and random characters) made exclusively stands in until publish(). Made, written
// and published with the calling thread's identity. Dropped unpublished, the file goes.
class UnnamedFile {
public:
    static core::Result<UnnamedFile> create(const std::filesystem::path& folder);

    UnnamedFile(UnnamedFile&& other) noexcept;
    UnnamedFile& operator=(UnnamedFile&&) = delete;
    UnnamedFile(const UnnamedFile&) = delete;
    UnnamedFile& operator=(const UnnamedFile&) = delete;
    ~UnnamedFile();

    // Appends all bytes.
    core::Result<void> write(core::ByteView bytes);
    // Gives the file the name `target` in the same folder. An existing target is replaced in one
    // step, so a reader sees either the old file whole or the new one.
    core::Result<void> publish(const std::filesystem::path& target);

private:
    UnnamedFile(int fd, std::filesystem::path folder, std::filesystem::path stand_in)
        : fd_(fd), folder_(std::move(folder)), stand_in_(std::move(stand_in)) {}

    int fd_ = -1;
    std::filesystem::path folder_;
    std::filesystem::path stand_in_;  // the hidden name the file has until its rename, if any
};

}  // namespace platform
