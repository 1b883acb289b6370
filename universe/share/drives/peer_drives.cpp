#include "universe/share/drives/peer_drives.hpp"

#include "core/log.hpp"
#include "core/peer_host_name.hpp"
#include "platform/impersonation.hpp"
#include "universe/share/webdav/drive_links.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

namespace Velmar::Kvm {
namespace {

constexpr const char* kPeerDrivesArea = "drives";

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

bool isDriveLetter(char letter) { return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'); }

// "\\host@SSL@": what every share of the host begins with, whatever its port.
std::string sharePrefix(const std::string& host_name) { return "\\\\" + host_name + "@SSL@"; }

std::string shareName(const std::string& host_name, std::uint16_t port) {
    return sharePrefix(host_name) + std::to_string(port) + "\\DavWWWRoot";
}

}  // namespace

PeerDrives::PeerDrives(core::OperatingMode mode, Velmar::Http::DriveMountRecords& records, Services services)
    : mode_(mode),
      records_(records),
      services_(std::move(services)),
      hosts_(services_.hosts_file),
      changes_(records.size()) {}

std::string PeerDrives::labelKey(const std::string& host_name, std::uint16_t port) {
    return platform::DriveLabels::keyOf(shareName(host_name, port));
}

bool PeerDrives::SetHostsEntry(const std::string& host_name, const std::string& address) {
    return hosts_.SetHostsEntry(host_name, address);
}

void PeerDrives::RemoveHostsEntry(const std::string& host_name) { hosts_.RemoveHostsEntry(host_name); }

std::size_t PeerDrives::recordOf(int slot) const {
    if (mode_ == core::OperatingMode::MODE_CLIENT) return 0;
    return slot >= 0 && static_cast<std::size_t>(slot) < records_.size() ? static_cast<std::size_t>(slot)
                                                                         : records_.size();
}

void PeerDrives::RequestPeerDriveMount(std::uint16_t port, const core::RadioAddress& device, std::uint8_t index,
                                       int slot) {
    queue(slot, Change{false, port, device, index});
}

void PeerDrives::UnmountPeerDrive(int slot) { queue(slot, Change{true}); }

void PeerDrives::queue(int slot, Change change) {
    const std::size_t record = recordOf(slot);
    if (record >= records_.size()) return;
    {
        const std::lock_guard lock(changes_mutex_);
        changes_[record].push_back(change);
    }
    if (!services_.post_mount_message || !services_.post_mount_message(static_cast<int>(record))) applyChanges(record);
}

void PeerDrives::applyChanges(std::size_t record) {
    for (;;) {
        Change change;
        {
            const std::lock_guard lock(changes_mutex_);
            if (changes_[record].empty()) return;
            change = changes_[record].front();
            changes_[record].pop_front();
        }
        if (change.unmount) {
            unmount(record);
            continue;
        }
        auto stored = records_.read(record);
        stored.port = change.port;
        stored.address = change.device;
        stored.index = change.index;
        records_.write(record, std::move(stored));
    }
}

bool PeerDrives::MountPeerDrive(int slot) {
    const std::size_t record = recordOf(slot);
    if (record >= records_.size()) return true;
    applyChanges(record);
    auto stored = records_.read(record);
    if (core::isZero(stored.address) || stored.port == 0) return true;
    const auto user = services_.console_user ? services_.console_user() : std::nullopt;
    if (!user) return false;
    bool ok = false;
    {
        // The drive and its label belong to the console user.
        const auto impersonation = platform::Impersonation::begin(*user);
        if (!impersonation) return false;
        stored.host_name = core::FormatPeerHostName(stored.address, stored.index);
        const auto name = services_.device_name ? services_.device_name(stored.address) : std::nullopt;
        ok = connectWebDavDrive(stored, name.value_or(kDefaultLabel));
    }
    records_.write(record, stored);
    if (ok && mode_ == core::OperatingMode::MODE_SERVER && services_.drive_sharing &&
        services_.drive_sharing(static_cast<int>(record))) {
        // Under the record's lock: a policy change in between removes the link after this.
        records_.withRecord(record, [&](const Velmar::Http::DriveMountRecord& now) {
            if (now.letter != 0)
                Velmar::Http::CreateDriveLink(services_.home, now.host_name,
                                              services_.drives_dir / std::string(1, now.letter));
        });
    }
    return ok;
}

char PeerDrives::mountedDriveLetter(int slot) const {
    const std::size_t record = recordOf(slot);
    return record < records_.size() ? records_.read(record).letter : 0;
}

bool PeerDrives::connectWebDavDrive(Velmar::Http::DriveMountRecord& record, const std::string& label) {
    platform::DriveMounter& drives = *services_.drives;
    const std::string share = shareName(record.host_name, record.port);
    const std::string prefix = sharePrefix(record.host_name);
    for (char letter = 'Z'; letter >= 'A'; --letter) {
        const auto remote = drives.remoteOf(letter);
        if (remote && remote->size() == share.size() && startsWithIgnoringCase(*remote, share)) {
            record.letter = letter;
            return true;
        }
    }
    // The host's shares under another port: gone, the highest letter is used again.
    char chosen = 0;
    for (char letter = 'Z'; letter >= 'A'; --letter) {
        const auto remote = drives.remoteOf(letter);
        if (!remote || !startsWithIgnoringCase(*remote, prefix)) continue;
        if (auto cancelled = drives.cancel(letter); !cancelled)
            core::log::warn(kPeerDrivesArea, "{}: not disconnected: {}", letter, cancelled.error().message());
        if (chosen == 0) chosen = letter;
    }
    for (char letter = 'Z'; letter >= 'A' && chosen == 0; --letter)
        if (drives.isFree(letter)) chosen = letter;
    if (chosen == 0) {
        core::log::debug(kPeerDrivesArea, "no free letter for {}", record.host_name);
        return false;
    }
    setDriveLabel(record.host_name, record.port, label);
    const auto& pair = services_.credential;
    if (auto added = drives.add(chosen, "https://" + record.host_name + ":" + std::to_string(record.port),
                                {pair.user, pair.password});
        !added) {
        core::log::debug(kPeerDrivesArea, "{} not mounted: {}", record.host_name, added.error().message());
        return false;
    }
    record.letter = chosen;
    core::log::info(kPeerDrivesArea, "{} mounted as {}:", record.host_name, chosen);
    return true;
}

void PeerDrives::setDriveLabel(const std::string& host_name, std::uint16_t port, const std::string& label) {
    using Hive = platform::Registry::Hive;
    const auto& registry = services_.registry;
    const std::string key = labelKey(host_name, port);
    // Earlier labels of the device under any index and port: "##velmar" and its address.
    if (const auto mount_points = registry.open(Hive::currentUser, kMountPointsKey)) {
        const std::string device = key.substr(0, 20);
        for (const auto& name : mount_points->subkeys())
            if (name.starts_with(device)) (void)registry.deleteTree(Hive::currentUser, std::string(kMountPointsKey) + "\\" + name);
    }
    (void)platform::DriveLabels::set(registry, shareName(host_name, port), label);
}

void PeerDrives::unmount(std::size_t record) {
    const auto user = services_.console_user ? services_.console_user() : std::nullopt;
    if (!user) return;
    const auto impersonation = platform::Impersonation::begin(*user);
    if (!impersonation) return;
    const auto stored = records_.read(record);
    if (mode_ == core::OperatingMode::MODE_SERVER) {
        records_.withRecord(record, [&](const Velmar::Http::DriveMountRecord& now) {
            Velmar::Http::RemoveDriveLink(services_.home, now.host_name);
        });
    }
    platform::DriveMounter& drives = *services_.drives;
    if (isDriveLetter(stored.letter)) (void)drives.cancel(stored.letter);
    if (!stored.host_name.empty()) {
        const std::string prefix = sharePrefix(stored.host_name);
        for (char letter = 'Z'; letter >= 'A'; --letter) {
            const auto remote = drives.remoteOf(letter);
            if (remote && startsWithIgnoringCase(*remote, prefix)) (void)drives.cancel(letter);
        }
        (void)services_.registry.deleteTree(platform::Registry::Hive::currentUser,
                                            std::string(kMountPointsKey) + "\\" + labelKey(stored.host_name, stored.port));
        core::log::info(kPeerDrivesArea, "{} unmounted", stored.host_name);
    }
    records_.write(record, {});
}

}  // namespace Velmar::Kvm
