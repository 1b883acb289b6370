#pragma once

#include "core/result.hpp"
#include "platform/web_client.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The stand-in of the console user's drive letters and the network drives of the system's WebDAV
// redirector: a table of letters kept in a file below the root, not a file system, so other
// programs cannot open a mounted drive's files. A connected letter holds the remote name the
// redirector reports, "\\host@SSL@port\DavWWWRoot"; C: is always a local disk. Adding a
// connection checks the share as the redirector would reach it (the name through the hosts
// file, TLS to a trusted authority naming the host, Digest with the pair given, PROPFIND of its
// root); no password is kept. Any process may read the table; one process writes it.
class DriveMounter {
public:
    struct Credential {
        std::string user;
        std::string password;
    };
    // Reaches the share "https://host:port" with the pair; the real one is checkDavShare.
    using ShareCheck = std::function<core::Result<void>(const std::string& host, std::uint16_t port, const Credential&)>;

    struct Settings {
        std::filesystem::path table_file;
        std::filesystem::path hosts_file;
        std::filesystem::path trust_dir;  // DER certificates of the trusted authorities
        std::chrono::milliseconds timeout{10000};
    };

    // The table file of a root's drive folder.
    static std::filesystem::path tableFile(const std::filesystem::path& drives_dir) { return drives_dir / "table"; }

    explicit DriveMounter(Settings settings, ShareCheck check = {});

    // WNetGetConnection: the remote name of a letter connected to a network share; not_connected
    // for any other letter.
    core::Result<std::string> remoteOf(char letter) const;
    // GetDriveType gives DRIVE_NO_ROOT_DIR: neither a disk nor a connection.
    bool isFree(char letter) const;
    // WNetAddConnection2 of "https://host:port" under a free letter; the letter then reports
    // the share's remote name. Fails as the check does, or with file_exists for a taken letter.
    core::Result<void> add(char letter, std::string_view remote, const Credential& credential);
    // WNetCancelConnection2 with force: not_connected when the letter holds no connection.
    core::Result<void> cancel(char letter);

    // For tests and the simulator: a letter made a local disk, or connected to another share.
    core::Result<void> markLocalDisk(char letter);
    core::Result<void> markConnected(char letter, const std::string& remote_name);

private:
    std::optional<std::string> entryOf(char letter) const;
    core::Result<void> setEntry(char letter, std::optional<std::string> value);

    Settings settings_;
    ShareCheck check_;
    mutable std::mutex mutex_;
};

}  // namespace platform
