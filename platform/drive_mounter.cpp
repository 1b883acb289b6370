#include "platform/drive_mounter.hpp"

#include "platform/record_file.hpp"

#include <cctype>
#include <charconv>

namespace platform {
namespace {

// A letter's value in the table: a local disk, or the remote name of its connection.
constexpr std::string_view kLocalDisk = "local";

std::optional<char> driveLetter(char letter) {
    const auto upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (upper < 'A' || upper > 'Z') return std::nullopt;
    return upper;
}

struct ShareAddress {
    std::string host;
    std::uint16_t port = 0;
};

// "https://host:port", as the redirector is given a WebDAV share.
std::optional<ShareAddress> parseShareUrl(std::string_view remote) {
    constexpr std::string_view kScheme = "https://";
    if (!remote.starts_with(kScheme)) return std::nullopt;
    remote.remove_prefix(kScheme.size());
    const std::size_t colon = remote.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    unsigned port = 0;
    const auto digits = remote.substr(colon + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc{} || end != digits.data() + digits.size() || port == 0 || port > 65535) return std::nullopt;
    return ShareAddress{std::string(remote.substr(0, colon)), static_cast<std::uint16_t>(port)};
}

}  // namespace

DriveMounter::DriveMounter(Settings settings, ShareCheck check) : settings_(std::move(settings)), check_(std::move(check)) {
    if (!check_) {
        check_ = [hosts = settings_.hosts_file, trust = settings_.trust_dir, timeout = settings_.timeout](
                     const std::string& host, std::uint16_t port, const Credential& credential) {
            return checkDavShare(WebClient::Settings{hosts, trust, credential.user, credential.password, {}, timeout},
                                 host, port);
        };
    }
}

std::optional<std::string> DriveMounter::entryOf(char letter) const {
    if (letter == 'C') return std::string(kLocalDisk);
    const auto table = RecordFile::read(settings_.table_file);
    const auto values = table.all(std::string(1, letter));
    if (values.empty()) return std::nullopt;
    return values.front();
}

core::Result<void> DriveMounter::setEntry(char letter, std::optional<std::string> value) {
    auto table = RecordFile::read(settings_.table_file);
    RecordFile next;
    for (char other = 'A'; other <= 'Z'; ++other) {
        const std::string key(1, other);
        const auto values = table.all(key);
        if (other == letter) {
            if (value) next.add(key, *value);
        } else if (!values.empty()) {
            next.add(key, values.front());
        }
    }
    return next.write(settings_.table_file);
}

core::Result<std::string> DriveMounter::remoteOf(char letter) const {
    const auto drive = driveLetter(letter);
    if (!drive) return core::makeError(std::errc::invalid_argument, "not a drive letter");
    const std::lock_guard lock(mutex_);
    const auto entry = entryOf(*drive);
    if (!entry || *entry == kLocalDisk) return core::makeError(std::errc::not_connected, "no connection on the letter");
    return *entry;
}

bool DriveMounter::isFree(char letter) const {
    const auto drive = driveLetter(letter);
    if (!drive) return false;
    const std::lock_guard lock(mutex_);
    return !entryOf(*drive);
}

core::Result<void> DriveMounter::add(char letter, std::string_view remote, const Credential& credential) {
    const auto drive = driveLetter(letter);
    const auto share = parseShareUrl(remote);
    if (!drive || !share) return core::makeError(std::errc::invalid_argument, "add a drive connection");
    if (!isFree(*drive)) return core::makeError(std::errc::file_exists, "the letter is taken");
    // The check runs outside the lock: it may take seconds, and readers must not wait for it.
    if (auto reached = check_(share->host, share->port, credential); !reached) return reached.error();
    const std::lock_guard lock(mutex_);
    if (entryOf(*drive)) return core::makeError(std::errc::file_exists, "the letter is taken");
    return setEntry(*drive, "\\\\" + share->host + "@SSL@" + std::to_string(share->port) + "\\DavWWWRoot");
}

core::Result<void> DriveMounter::cancel(char letter) {
    const auto drive = driveLetter(letter);
    if (!drive) return core::makeError(std::errc::invalid_argument, "not a drive letter");
    const std::lock_guard lock(mutex_);
    const auto entry = entryOf(*drive);
    if (!entry || *entry == kLocalDisk) return core::makeError(std::errc::not_connected, "no connection on the letter");
    return setEntry(*drive, std::nullopt);
}

core::Result<void> DriveMounter::markLocalDisk(char letter) {
    const auto drive = driveLetter(letter);
    if (!drive) return core::makeError(std::errc::invalid_argument, "not a drive letter");
    const std::lock_guard lock(mutex_);
    return setEntry(*drive, std::string(kLocalDisk));
}

core::Result<void> DriveMounter::markConnected(char letter, const std::string& remote_name) {
    const auto drive = driveLetter(letter);
    if (!drive || !RecordFile::isPrintable(remote_name) || remote_name == kLocalDisk)
        return core::makeError(std::errc::invalid_argument, "mark a drive connection");
    const std::lock_guard lock(mutex_);
    return setEntry(*drive, remote_name);
}

}  // namespace platform
