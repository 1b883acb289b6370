#pragma once

#include "core/device.hpp"

#include <cstdint>
#include <string>

namespace Velmar::Kvm {

// What the peer drive mounting offers the channels: the hosts line of a peer and the mount of its
// share. Calls may come from any thread and return without waiting for the network.
class PeerDriveMounts {
public:
    virtual ~PeerDriveMounts() = default;

    // True when the line was added or changed (the resolver needs a moment before the mount);
    // false when it was there already or the hosts file could not be read.
    virtual bool SetHostsEntry(const std::string& host_name, const std::string& address) = 0;
    virtual void RequestPeerDriveMount(std::uint16_t port, const core::RadioAddress& device, std::uint8_t index,
                                       int slot) = 0;
    virtual void UnmountPeerDrive(int slot) = 0;
};

// Mounting of a peer's share as a network drive, for the engine window's mount retry.
class PeerDriveMounter {
public:
    virtual ~PeerDriveMounter() = default;
    // False when the mount failed; the window tries again every 3 s.
    virtual bool MountPeerDrive(int slot) = 0;
    // The drive letter of the slot's mounted share, 0 when none.
    virtual char mountedDriveLetter(int slot) const = 0;
};

}  // namespace Velmar::Kvm
