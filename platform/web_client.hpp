#pragma once

#include "core/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace asio {
class thread_pool;
}

namespace platform {

// The stand-in of the system's WebDAV redirector for reading a file of a peer's share by its
// path "\\host@SSL@port\DavWWWRoot\folder\file": the host is looked up in the machine's hosts
// file, the peer's certificate must chain to this PC's trusted authorities and name that host,
// and the peer's Digest challenge is answered with one credential pair. Blocking; every step is
// bounded by the time-out. Calls may come from any thread.
class WebClient {
public:
    struct Settings {
        std::filesystem::path hosts_file;
        std::filesystem::path trust_dir;  // DER certificates of the trusted authorities
        std::string user;
        std::string password;
        std::filesystem::path spool_dir;  // a private folder for the files read
        std::chrono::milliseconds timeout{10000};
    };

    explicit WebClient(Settings settings);
    ~WebClient();
    WebClient(const WebClient&) = delete;
    WebClient& operator=(const WebClient&) = delete;

    // Copies the file at the redirector path into a new file of the spool folder and answers its
    // path; the caller removes it. Fails for a path of another form, an unknown host, a refused
    // certificate or any answer but 200.
    core::Result<std::filesystem::path> download(std::string_view redirector_path) const;

    // Runs `job` on one of the client's own threads, so that a caller whose threads serve
    // others need not wait for a download on them. The destructor waits for the jobs posted.
    void post(std::function<void()> job) const;

private:
    Settings settings_;
    std::unique_ptr<asio::thread_pool> pool_;
};

// What the redirector asks before it maps a drive to the share "https://host:port": PROPFIND
// Depth 0 of the share's root, answered 207 to the settings' credential pair. Fails for an
// unknown name, a peer that is down or refuses the certificate check, or a refused pair
// (permission_denied). Blocking, each step bounded by the settings' time-out.
core::Result<void> checkDavShare(const WebClient::Settings& settings, const std::string& host, std::uint16_t port);

// The address the hosts file gives a host name (compared ignoring case); empty when none.
std::string lookUpHostsFile(const std::filesystem::path& hosts_file, std::string_view host);

}  // namespace platform
