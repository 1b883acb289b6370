#pragma once

#include "core/bytes.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <span>

namespace platform {

// A binary file with Windows share modes: an opener that denies writing fails while another
// holder has the file open for writing, and an opener for writing fails while a holder denies it.
// The modes are kept as open-file-description locks past the end of the file, so they hold across
// processes and between two handles of one process alike. Only regular files open, after following
// links: a device or a FIFO in a file's place would be read forever or hold the opener waiting.
class File {
public:
    enum class Access { read, readWrite };
    enum class Share { readWrite, read };  // what others may still do: Share::read denies writers
    enum class Disposition { openExisting, createAlways };

    static core::Result<File> open(const std::filesystem::path& path, Access access, Share share,
                                   Disposition disposition, unsigned create_mode = 0644);

    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File();

    bool isOpen() const { return fd_ >= 0; }
    void close();

    // Reads up to out.size() bytes at the current position; fewer only at the end of the file.
    core::Result<std::size_t> read(std::span<std::uint8_t> out);
    // Writes all bytes at the current position; a short count reports what the disk took.
    core::Result<std::size_t> write(std::span<const std::uint8_t> bytes);
    core::Result<std::uint64_t> seek(std::uint64_t offset);
    // Puts the written bytes on the disk (_commit).
    core::Result<void> commit();
    core::Result<std::uint64_t> size() const;

private:
    explicit File(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The whole of a small file read by its name: a file of more than max_size bytes is refused
// (file_too_large), like anything File::open refuses; a missing one fails with
// no_such_file_or_directory.
core::Result<core::Bytes> readSmallFile(const std::filesystem::path& path, std::size_t max_size);

}  // namespace platform
