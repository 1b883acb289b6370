#pragma once

#include "core/device.hpp"
#include "platform/drive_labels.hpp"
#include "platform/drive_mounter.hpp"
#include "platform/registry.hpp"
#include "platform/sessions.hpp"
#include "universe/share/drives/hosts_file.hpp"
#include "universe/share/drives/peer_drive_ports.hpp"
#include "universe/share/webdav/drive_mount_records.hpp"
#include "universe/transport/http/https_settings.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace Velmar::Kvm {

// The peers' shares this PC mounts as drives of the console user: a server PC one per device
// slot, a client PC its server's (the single record; the slot is ignored). Requests and unmounts
// return at once and are queued per slot; the engine window carries them out in the order made,
// on its own thread, when it handles the mount message or its retry timer. So a slow peer holds
// up neither the caller's connections nor another request, and a request right after an unmount
// of the same slot is not lost.
class PeerDrives final : public PeerDriveMounts, public PeerDriveMounter {
public:
    struct Services {
        platform::DriveMounter* drives = nullptr;
        platform::Registry registry;  // labels go to the current user's hive
        std::filesystem::path hosts_file;
        // The pair the peer's side accepts: a server PC mounts a client's share with the pair a
        // client accepts, a client PC its server's with the server's.
        Velmar::Http::DigestCredential credential;
        // Server mode: the Home folder that links each mounted share for the other peers, the
        // drives' roots, and whether a slot's policy shares its drive.
        std::filesystem::path home;
        std::filesystem::path drives_dir;
        std::function<bool(int slot)> drive_sharing;
        std::function<std::optional<platform::sessions::Token>()> console_user;
        // The name the user gave the device, the drive's label when there is one.
        std::function<std::optional<std::string>(const core::RadioAddress&)> device_name;
        // Posts the engine window's mount message for the slot; false when there is no window,
        // and then the slot's queue is carried out at once on the caller's thread.
        std::function<bool(int slot)> post_mount_message;
    };

    // The label a share gets in the user's file browser.
    static constexpr const char* kDefaultLabel = "Velmar Drive";
    // Where the file browser keeps the labels of mount points, in the current user's hive.
    static constexpr const char* kMountPointsKey = platform::DriveLabels::kMountPointsKey;

    PeerDrives(core::OperatingMode mode, Velmar::Http::DriveMountRecords& records, Services services);

    bool SetHostsEntry(const std::string& host_name, const std::string& address) override;
    void RemoveHostsEntry(const std::string& host_name);
    void RequestPeerDriveMount(std::uint16_t port, const core::RadioAddress& device, std::uint8_t index,
                               int slot) override;
    void UnmountPeerDrive(int slot) override;

    // Engine window thread: carries out what was asked of the slot since, then mounts its share
    // when the record names one. True when mounted or when there is nothing to mount.
    bool MountPeerDrive(int slot) override;
    char mountedDriveLetter(int slot) const override;

    // The label key of a share: its remote name with every backslash made '#'.
    static std::string labelKey(const std::string& host_name, std::uint16_t port);

private:
    struct Change {
        bool unmount = false;
        std::uint16_t port = 0;
        core::RadioAddress device{};
        std::uint8_t index = 0;
    };

    std::size_t recordOf(int slot) const;
    void queue(int slot, Change change);
    void applyChanges(std::size_t record);
    bool connectWebDavDrive(Velmar::Http::DriveMountRecord& record, const std::string& label);
    void setDriveLabel(const std::string& host_name, std::uint16_t port, const std::string& label);
    void unmount(std::size_t record);

    core::OperatingMode mode_;
    Velmar::Http::DriveMountRecords& records_;
    Services services_;
    HostsFile hosts_;
    std::mutex changes_mutex_;
    std::vector<std::deque<Change>> changes_;  // per record, oldest first
};

}  // namespace Velmar::Kvm
