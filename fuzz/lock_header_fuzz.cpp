// Feeds arbitrary text to the readers of the lock headers a peer sends: the If header's lists and
// the Timeout header. Traps when a token read is not a piece of the header, or when a granted
// time-out leaves the range the table allows.
#include "universe/share/webdav/lock_table.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view header(reinterpret_cast<const char*>(data), size);
    for (const std::string& token : Velmar::Http::presentedLockTokens(header))
        if (header.find("<" + token + ">") == std::string_view::npos) __builtin_trap();
    static const Velmar::Http::LockTable table;
    const auto granted = table.grantedTimeout(header);
    if (granted.count() < 1 || granted.count() > 3600) __builtin_trap();
    return 0;
}
