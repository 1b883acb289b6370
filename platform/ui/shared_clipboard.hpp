#pragma once

#include "core/bytes.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform::ui {

// One format of the clipboard as the processes of a session share it. Registered formats travel
// by name: each process numbers its registered names itself.
struct SharedClipboardFormat {
    std::uint32_t standard = 0;  // the standard format's number; 0 for a registered one
    std::string name;            // the registered name (UTF-8); empty for a standard format
    core::Bytes data;
    friend bool operator==(const SharedClipboardFormat&, const SharedClipboardFormat&) = default;
};

struct SharedClipboardContent {
    std::uint32_t sequence = 0;
    std::uint32_t owner_pid = 0;     // the process whose window emptied it last; 0 for none
    std::uint32_t owner_window = 0;  // that window's handle in its own process
    std::vector<SharedClipboardFormat> formats;  // in the order set
    friend bool operator==(const SharedClipboardContent&, const SharedClipboardContent&) = default;
};

// The clipboard file: magic u32 @0, sequence u32 @4, owner pid u32 @8, owner window u32 @12,
// format count u32 @16; then per format a head of standard number u32 @0, name length u16 @4,
// data length u32 @6, followed by the name and the data.
struct SharedClipboardFile {
    static constexpr std::uint32_t kMagic = 0x31424356;  // "VCB1"
    static constexpr std::size_t kSequenceOffset = 4;
    static constexpr std::size_t kOwnerPidOffset = 8;
    static constexpr std::size_t kOwnerWindowOffset = 12;
    static constexpr std::size_t kCountOffset = 16;
    static constexpr std::size_t kHeaderSize = 20;
    static_assert(kCountOffset + 4 == kHeaderSize);
    static constexpr std::size_t kNameLengthOffset = 4;
    static constexpr std::size_t kDataLengthOffset = 6;
    static constexpr std::size_t kFormatHeadSize = 10;
    static_assert(kDataLengthOffset + 4 == kFormatHeadSize);
};

core::Bytes writeSharedClipboard(const SharedClipboardContent& content);
// Refuses a wrong magic and any length that runs past the end.
core::Result<SharedClipboardContent> readSharedClipboard(core::ByteView bytes);

// The clipboard of a session below the root's run folder (a folder of this user's alone, mode
// 0700), shared by every process of the session: a lock file whose lock the opener holds (one
// opener at a time across processes; a process that ends lets go), the content file replaced
// whole by the opener when it closes, and the listening windows, one file per window named after
// that window's socket. Any thread may call; the caller keeps one thread per process at the lock.
class SharedClipboard {
public:
    static core::Result<std::unique_ptr<SharedClipboard>> create(const std::filesystem::path& dir);
    ~SharedClipboard();
    SharedClipboard(const SharedClipboard&) = delete;
    SharedClipboard& operator=(const SharedClipboard&) = delete;

    // False while another process holds it.
    bool tryLock();
    void unlock();
    // Whether some process holds the lock now (this one included).
    bool locked() const;

    // The sequence number of the stored content, without reading the formats.
    std::uint32_t storedSequence() const;
    // An empty content when nothing was stored yet or the file is damaged.
    SharedClipboardContent read() const;
    // Only while this process holds the lock.
    core::Result<void> write(const SharedClipboardContent& content);

    void addListener(const std::string& socket_name);
    void removeListener(const std::string& socket_name);
    std::vector<std::string> listeners() const;

private:
    SharedClipboard(std::filesystem::path dir, int lock_fd);

    const std::filesystem::path dir_;
    int lock_fd_ = -1;
};

}  // namespace platform::ui
