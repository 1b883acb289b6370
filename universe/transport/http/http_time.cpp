#include "universe/transport/http/http_time.hpp"

#include "platform/file.hpp"

#include <fmt/format.h>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace Velmar::Http {
namespace {

std::tm utcParts(std::chrono::sys_seconds time) {
    const std::time_t t = static_cast<std::time_t>(time.time_since_epoch().count());
    std::tm parts{};
    ::gmtime_r(&t, &parts);
    return parts;
}

std::chrono::sys_seconds fromStatx(const struct statx_timestamp& stamp) {
    return std::chrono::sys_seconds(std::chrono::seconds(stamp.tv_sec));
}

}  // namespace

std::string FormatHttpDate(std::chrono::sys_seconds time) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::tm t = utcParts(time);
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[t.tm_wday], t.tm_mday,
                       kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
}

const std::string& FormatHttpDate() {
    // Every reply carries the date, which changes once a second: each io thread keeps its last text.
    thread_local std::chrono::sys_seconds kept{};
    thread_local std::string text;
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    if (text.empty() || now != kept) {
        text = FormatHttpDate(now);
        kept = now;
    }
    return text;
}

std::string formatIsoDate(std::chrono::sys_seconds time) {
    const std::tm t = utcParts(time);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", t.tm_year + 1900, t.tm_mon + 1,
                       t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

std::string FormatFileTimeValue(std::chrono::sys_seconds time, FileTimeType type) {
    switch (type) {
    case FileTimeType::creation: return formatIsoDate(time);
    case FileTimeType::lastWrite:
    case FileTimeType::lastAccess: return FormatHttpDate(time);
    }
    return {};
}

std::string FormatFileTime(const std::filesystem::path& path, FileTimeType type) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return {};
    // Opening while denying writers fails exactly when another holder writes the file.
    auto file = platform::File::open(path, platform::File::Access::read, platform::File::Share::read,
                                     platform::File::Disposition::openExisting);
    if (!file) return {};
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME | STATX_ATIME, &info) != 0) return {};
    switch (type) {
    case FileTimeType::creation:
        return FormatFileTimeValue(
            fromStatx((info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime), type);
    case FileTimeType::lastWrite: return FormatFileTimeValue(fromStatx(info.stx_mtime), type);
    case FileTimeType::lastAccess: return FormatFileTimeValue(fromStatx(info.stx_atime), type);
    }
    return {};
}

}  // namespace Velmar::Http
