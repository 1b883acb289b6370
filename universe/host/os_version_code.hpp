#pragma once

#include <cstdint>
#include <optional>

namespace Velmar::Host {

// The running Windows as two codes (10.0 -> 10/0, 6.3 -> 8/1, 6.1 SP1 -> 7/1, ...), handed to
// every engine run.
struct OsVersionCode {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;

    bool operator==(const OsVersionCode&) const = default;
};

// True when the running Windows is at least that version (major, minor, service pack).
bool ProbeWindowsVersion(unsigned major, unsigned minor, unsigned service_pack_major);

// The first row of the version table that the running Windows reaches; none below 6.0.
std::optional<OsVersionCode> DetectOsVersionCode();

}  // namespace Velmar::Host
