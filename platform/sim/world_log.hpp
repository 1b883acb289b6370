#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace platform::sim {

// One sequence over the stand-ins of this process's simulated world (the drivers and the
// Bluetooth stack): each keeps a log of its own, but only this one shows in which order the
// system used them. Lines read "<stand-in> <what>", e.g. "usb devices AABBCCDDEE01" or
// "bluetooth record {42FA...} channel 4". Process-wide, as the driver registry is; any thread.
class WorldLog {
public:
    static WorldLog& instance();

    void note(std::string line);
    // Where the next line goes: what a test reads from, so that earlier runs' lines stay out.
    std::uint64_t mark() const;
    // The lines noted from the mark on (the oldest ones of a long run are dropped).
    std::vector<std::string> since(std::uint64_t mark) const;

private:
    WorldLog() = default;

    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
    std::uint64_t first_ = 0;  // the sequence number of lines_.front()
};

}  // namespace platform::sim
