#include "universe/engine/android_mount.hpp"

#include "core/log.hpp"
#include "core/peer_host_name.hpp"

#include <asio/error.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <string>

namespace Velmar::Server {
namespace {

constexpr const char* kAndroidMountArea = "android-mount";

bool isLinkLocal(const std::array<std::uint8_t, 16>& address) {
    return address[0] == 0xFE && (address[1] & 0xC0) == 0x80;
}

bool isZeroAddress(std::span<const std::uint8_t> address) {
    return std::all_of(address.begin(), address.end(), [](std::uint8_t byte) { return byte == 0; });
}

// The hosts file wants the numeric scope id: an interface name means nothing to the resolver.
std::string hostsAddressText(const asio::ip::address& address) {
    if (address.is_v4()) return address.to_v4().to_string();
    const auto v6 = address.to_v6();
    const std::string text = asio::ip::address_v6(v6.to_bytes()).to_string();
    return v6.scope_id() == 0 ? text : text + "%" + std::to_string(v6.scope_id());
}

}  // namespace

std::shared_ptr<AndroidMount> AndroidMount::CreatePeerConnections(Services services, int slot,
                                                                  const core::RadioAddress& device,
                                                                  const core::PeerAddressRecord& record) {
    return std::shared_ptr<AndroidMount>(new AndroidMount(std::move(services), slot, device, record));
}

AndroidMount::AndroidMount(Services services, int slot, const core::RadioAddress& device,
                           const core::PeerAddressRecord& record)
    : services_(std::move(services)),
      slot_(slot),
      device_(device),
      attempts_{Attempt(services_), Attempt(services_)},
      restart_timer_(services_.strand, services_.clock),
      mount_timer_(services_.strand, services_.clock) {
    storeRecord(record);
}

AndroidMount::~AndroidMount() {
    for (auto& attempt : attempts_) {
        std::error_code ignored;
        if (attempt.socket) attempt.socket->close(ignored);
        attempt.timer.cancel();
    }
    restart_timer_.cancel();
    mount_timer_.cancel();
}

void AndroidMount::storeRecord(const core::PeerAddressRecord& record) {
    ipv4_ = record.ipv4;
    ipv6_ = record.ipv6;
    port_ = record.port;
}

void AndroidMount::StartPeerConnections() {
    if (started_) return;
    startBoth();
    started_ = true;
}

void AndroidMount::startBoth() { SetPeerConnectionTarget(SetPeerConnectionTargetV6()); }

bool AndroidMount::SetPeerConnectionTargetV6() {
    auto& attempt = attempts_[kIpv6];
    if (attempt.active) return false;
    attempt.socket.reset();
    if (isZeroAddress(ipv6_) || port_ == 0) return false;
    const auto local = services_.local_addresses();
    if (local.ipv6.empty()) return false;
    const std::uint32_t scope = isLinkLocal(ipv6_) ? local.ipv6.front().index : 0;
    attempt.endpoint = asio::ip::tcp::endpoint(asio::ip::address_v6(ipv6_, scope), port_);
    attempt.socket.emplace(services_.strand);
    attempt.active = true;
    connect(kIpv6);
    return true;
}

void AndroidMount::SetPeerConnectionTarget(bool delayed) {
    auto& attempt = attempts_[kIpv4];
    if (attempt.active) return;
    attempt.socket.reset();
    if (isZeroAddress(ipv4_) || port_ == 0) return;
    attempt.endpoint = asio::ip::tcp::endpoint(asio::ip::address_v4(ipv4_), port_);
    attempt.active = true;
    if (delayed) {
        operations_ |= kIpv4Busy;
        attempt.timer.start(kIpv4StartDelay, [self = shared_from_this()](std::error_code ec) { self->OnDelayedV4Start(ec); });
        return;
    }
    attempt.socket.emplace(services_.strand);
    connect(kIpv4);
}

void AndroidMount::OnDelayedV4Start(std::error_code ec) {
    const bool waited = !ec && (operations_ & kIpv4Busy) != 0;
    operations_ &= ~kIpv4Busy;
    if (!waited || !attempts_[kIpv4].active) return;
    attempts_[kIpv4].socket.emplace(services_.strand);
    connect(kIpv4);
}

void AndroidMount::connect(Family family) {
    auto& attempt = attempts_[family];
    operations_ |= busyBit(family);
    if (!attempt.socket->is_open()) {
        std::error_code opened;
        attempt.socket->open(attempt.endpoint.protocol(), opened);
        if (opened) {
            asio::post(services_.strand, [self = shared_from_this(), family, opened] { self->onConnect(family, opened); });
            return;
        }
    }
    attempt.socket->async_connect(attempt.endpoint, [self = shared_from_this(), family](std::error_code ec) {
        self->onConnect(family, ec);
    });
}

void AndroidMount::onConnect(Family family, std::error_code ec) {
    auto& attempt = attempts_[family];
    operations_ &= ~busyBit(family);
    if (!attempt.active) return;
    if (ec) {
        // A refused or unreachable port leaves the socket unusable for another connect.
        std::error_code ignored;
        attempt.socket->close(ignored);
        operations_ |= busyBit(family);
        attempt.timer.start(kRetryDelay, [self = shared_from_this(), family](std::error_code wait) {
            self->onRetryTimer(family, wait);
        });
        return;
    }
    std::error_code local_error, remote_error;
    local_endpoint_ = attempt.socket->local_endpoint(local_error);
    remote_endpoint_ = attempt.socket->remote_endpoint(remote_error);
    if (remote_error) remote_endpoint_ = attempt.endpoint;
    closeAttempt(family, false);
    closeAttempt(family == kIpv4 ? kIpv6 : kIpv4, true);
    OnPeerReached(family == kIpv6);
}

void AndroidMount::onRetryTimer(Family family, std::error_code ec) {
    const bool waited = !ec && (operations_ & busyBit(family)) != 0;
    operations_ &= ~busyBit(family);
    if (!waited || !attempts_[family].active) return;
    connect(family);
}

void AndroidMount::closeAttempt(Family family, bool cancel_timer) {
    auto& attempt = attempts_[family];
    attempt.active = false;
    if (attempt.socket) {
        std::error_code ignored;
        attempt.socket->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        attempt.socket->close(ignored);
    }
    if (cancel_timer && (operations_ & busyBit(family)) != 0) {
        operations_ &= ~busyBit(family);
        attempt.timer.cancel();
    }
}

void AndroidMount::OnPeerReached(bool over_ipv6) {
    reached_ = true;
    reached_over_ipv6_ = over_ipv6;
    const std::string address = hostsAddressText(remote_endpoint_.address());
    core::log::info(kAndroidMountArea, "slot {}: the device's share answers at {} port {}", slot_, address, port_);
    mount_port_ = port_;
    if (services_.drives->SetHostsEntry(core::FormatPeerHostName(device_, 0), address)) {
        mount_wait_ = true;
        mount_timer_.start(kMountWait, [self = shared_from_this()](std::error_code ec) { self->OnMountWait(ec); });
        return;
    }
    services_.drives->RequestPeerDriveMount(mount_port_, device_, 0, slot_);
}

void AndroidMount::OnMountWait(std::error_code ec) {
    if (ec) {
        mount_wait_ = false;
        return;
    }
    if (!mount_wait_) return;
    mount_wait_ = false;
    if (reached_) services_.drives->RequestPeerDriveMount(mount_port_, device_, 0, slot_);
}

void AndroidMount::UnmapPeer() {
    if (!reached_) return;
    reached_ = false;
    if (mount_wait_) {
        mount_wait_ = false;
        mount_timer_.cancel();
    }
    services_.drives->UnmountPeerDrive(slot_);
}

void AndroidMount::StopPeerConnection() {
    if (!started_) return;
    started_ = false;
    restart_pending_ = false;
    changed_ = 0;
    if ((operations_ & kRestartArmed) != 0) {
        operations_ &= ~kRestartArmed;
        restart_timer_.cancel();
    }
    closeAttempt(kIpv4, true);
    closeAttempt(kIpv6, true);
    UnmapPeer();
}

void AndroidMount::ScheduleRestart() {
    operations_ |= kRestartArmed;
    restart_timer_.start(kRestartCheck, [self = shared_from_this()](std::error_code ec) { self->OnRestartTimer(ec); });
}

void AndroidMount::OnRestartTimer(std::error_code ec) {
    const bool waited = !ec && (operations_ & kRestartArmed) != 0;
    operations_ &= ~kRestartArmed;
    if (!waited || !restart_pending_) return;
    // A connect of a changed family still on its way would find its attempt active again.
    if ((changed_ & operations_) != 0) {
        ScheduleRestart();
        return;
    }
    restart_pending_ = false;
    if (changed_ == (kIpv4Changed | kIpv6Changed)) startBoth();
    else if (changed_ == kIpv4Changed) SetPeerConnectionTarget(false);
    else if (changed_ == kIpv6Changed) SetPeerConnectionTargetV6();
    changed_ = 0;
}

void AndroidMount::restartWithAllFamilies() {
    changed_ = kIpv4Changed | kIpv6Changed;
    if (restart_pending_) return;
    restart_pending_ = true;
    ScheduleRestart();
}

void AndroidMount::ApplyAddressRecord(const core::PeerAddressRecord& record) {
    if (!started_) {
        storeRecord(record);
        return;
    }
    if (record.port != port_) {
        closeAttempt(kIpv4, true);
        closeAttempt(kIpv6, true);
        UnmapPeer();
    } else if (reached_) {
        const bool same = reached_over_ipv6_ ? record.ipv6 == ipv6_ : record.ipv4 == ipv4_;
        if (same) return;
        UnmapPeer();
    } else if (attempts_[kIpv4].active || attempts_[kIpv6].active) {
        if (record.ipv4 != ipv4_) {
            if (attempts_[kIpv4].active) closeAttempt(kIpv4, true);
            ipv4_ = record.ipv4;
            if (!isZeroAddress(ipv4_)) changed_ |= kIpv4Changed;
        }
        if (record.ipv6 != ipv6_) {
            if (attempts_[kIpv6].active) closeAttempt(kIpv6, true);
            ipv6_ = record.ipv6;
            if (!isZeroAddress(ipv6_)) changed_ |= kIpv6Changed;
        }
        if (changed_ != 0 && !restart_pending_) {
            restart_pending_ = true;
            ScheduleRestart();
        }
        return;
    }
    storeRecord(record);
    restartWithAllFamilies();
}

void AndroidMount::CheckLocalAddress() {
    services_.resend_addresses(slot_);
    if (!reached_) return;
    const auto local = services_.local_addresses();
    const auto address = local_endpoint_.address();
    bool present = false;
    if (reached_over_ipv6_) {
        const Velmar::Http::LinkLocalAddress in_use{address.to_v6().to_bytes(), address.to_v6().scope_id()};
        present = std::find(local.ipv6.begin(), local.ipv6.end(), in_use) != local.ipv6.end();
    } else {
        present = std::find(local.ipv4.begin(), local.ipv4.end(), address.to_v4().to_bytes()) != local.ipv4.end();
    }
    if (present) return;
    core::log::info(kAndroidMountArea, "slot {}: the local address the device was reached over is gone", slot_);
    UnmapPeer();
    restartWithAllFamilies();
}

}  // namespace Velmar::Server
