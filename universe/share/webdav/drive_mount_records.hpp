#pragma once

#include "core/device.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Velmar::Http {

// One peer whose share this PC mounts as a drive.
struct DriveMountRecord {
    std::uint16_t port = 0;  // the peer's HTTPS port; 0 while the record is free
    char letter = 0;         // 'A' to 'Z' once mounted
    core::RadioAddress address{};
    std::uint8_t index = 0;
    std::string host_name;  // the peer host name, written by the last mount
};

// The engine's mount records: six in server mode (one per device slot), one in client mode for
// its server PC. Each record has its own lock, taken only while it is read or written, so a
// mount in progress on one slot never holds up a request about another.
class DriveMountRecords {
public:
    explicit DriveMountRecords(std::size_t count);

    std::size_t size() const { return entries_.size(); }
    DriveMountRecord read(std::size_t slot) const;
    void write(std::size_t slot, DriveMountRecord record);
    // Runs `action` on the slot's record while holding its lock, so that what it does on the
    // record's behalf (a drive link) cannot interleave with a mount or unmount of that slot.
    void withRecord(std::size_t slot, const std::function<void(const DriveMountRecord&)>& action) const;

    // The slot of the first record holding `host_name`, with its port.
    std::optional<std::pair<std::size_t, std::uint16_t>> findHost(std::string_view host_name) const;
    // The host name of the first record mounted under `letter` (upper case, as the mount stores
    // it); empty when none or for anything but a letter.
    std::string FindHostNameByDriveLetter(char letter) const;

private:
    struct Entry {
        mutable std::mutex mutex;
        DriveMountRecord record;
    };
    std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace Velmar::Http
