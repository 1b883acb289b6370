#pragma once

#include <chrono>
#include <filesystem>
#include <string>

// Time texts of HTTP and WebDAV replies: always UTC with English names, whatever the locale.
namespace Velmar::Http {

// Times are whole seconds, which reach every year a file system can record (a nanosecond clock
// would wrap after 2262).

// Which time of a file, and in which form it is written.
enum class FileTimeType {
    creation = 0,    // ISO form, for "creationdate"
    lastWrite = 1,   // RFC 1123 form, for "getlastmodified"
    lastAccess = 2,  // RFC 1123 form
};

// "Tue, 05 Mar 2024 07:08:09 GMT" (RFC 1123 form).
std::string FormatHttpDate(std::chrono::sys_seconds time);
// The current time in RFC 1123 form, for the Date header. The text is the calling thread's own
// and stays as it is until the thread's next call.
const std::string& FormatHttpDate();
// "2024-03-05T07:08:09+00:00".
std::string formatIsoDate(std::chrono::sys_seconds time);

// The given time in the form of `type`.
std::string FormatFileTimeValue(std::chrono::sys_seconds time, FileTimeType type);
// The time of a file in the form of `type`; empty for a folder, a file that is missing or that
// another holder keeps open for writing, as the peers have always seen it. A file system that
// does not record creation times answers the last write time for the creation time.
std::string FormatFileTime(const std::filesystem::path& path, FileTimeType type);

}  // namespace Velmar::Http
