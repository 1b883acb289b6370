#include "universe/host/os_version_code.hpp"

#include "platform/os.hpp"

namespace Velmar::Host {

bool ProbeWindowsVersion(unsigned major, unsigned minor, unsigned service_pack_major) {
    return platform::os::versionAtLeast(major, minor, service_pack_major);
}

std::optional<OsVersionCode> DetectOsVersionCode() {
    struct Row {
        unsigned major, minor, service_pack;
        OsVersionCode code;
    };
    static constexpr Row kTable[] = {
        {10, 0, 0, {10, 0}}, {6, 3, 0, {8, 1}}, {6, 2, 0, {8, 0}}, {6, 1, 1, {7, 1}},
        {6, 1, 0, {7, 0}},   {6, 0, 2, {6, 2}}, {6, 0, 1, {6, 1}}, {6, 0, 0, {6, 0}},
    };
    for (const auto& row : kTable)
        if (ProbeWindowsVersion(row.major, row.minor, row.service_pack)) return row.code;
    return std::nullopt;
}

}  // namespace Velmar::Host
