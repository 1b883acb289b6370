#pragma once

#include "core/device.hpp"
#include "core/peer_address_record.hpp"
#include "platform/ui/clock.hpp"
#include "universe/engine/hid/clock_timer.hpp"
#include "universe/share/drives/peer_drive_ports.hpp"
#include "universe/transport/network/adapter_rules.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Velmar::Server {

// Finds over which announced address a smart device's own share answers, by connecting to it over
// IPv6 and IPv4 side by side (IPv4 200 ms after IPv6) and closing the connection again as soon as
// one of them succeeds; no byte is sent. It then maps the device's host name to the address that
// answered and asks for the share to be mounted as the slot's drive. Failed connects are retried
// every second per family while the attempt lasts.
//
// One object per device slot, held by shared ownership: every pending timer and connect handler
// holds it, so it lives until its last handler ran. Every call and every handler runs on the
// strand given; the object takes no lock. The owner calls StopPeerConnection before it drops the
// object: until then the retries keep it alive.
class AndroidMount final : public std::enable_shared_from_this<AndroidMount> {
public:
    struct Services {
        asio::any_io_executor strand;
        std::shared_ptr<platform::ui::Clock> clock;
        Velmar::Kvm::PeerDriveMounts* drives = nullptr;
        // This PC's addresses the device is told of: the network monitor's list, whose IPv6
        // entries are link-local ones with their interface index.
        std::function<Velmar::Http::WifiAddressList()> local_addresses;
        // Announces this PC's addresses to the slot's device again.
        std::function<void(int slot)> resend_addresses;
    };

    static constexpr std::chrono::milliseconds kIpv4StartDelay{200};
    static constexpr std::chrono::milliseconds kRetryDelay{1000};
    static constexpr std::chrono::milliseconds kRestartCheck{100};
    // The resolver may still give a host's old address for a moment after its line changed.
    static constexpr std::chrono::milliseconds kMountWait{2000};

    // Stores the record; opens nothing.
    static std::shared_ptr<AndroidMount> CreatePeerConnections(Services services, int slot,
                                                               const core::RadioAddress& device,
                                                               const core::PeerAddressRecord& record);
    // Closes the sockets; the drive stays as it is.
    ~AndroidMount();
    AndroidMount(const AndroidMount&) = delete;
    AndroidMount& operator=(const AndroidMount&) = delete;

    // Starts probing, once.
    void StartPeerConnections();
    // The device announced its addresses again.
    void ApplyAddressRecord(const core::PeerAddressRecord& record);
    // Ends both attempts and every wait, and unmounts the drive; nothing on an object not started.
    void StopPeerConnection();
    // After this PC's addresses changed: announces them to the device again, and starts over when
    // the local address the device was reached over is gone.
    void CheckLocalAddress();

    bool reached() const { return reached_; }

private:
    // One family's attempt.
    struct Attempt {
        explicit Attempt(const Services& services) : timer(services.strand, services.clock) {}
        std::optional<asio::ip::tcp::socket> socket;
        asio::ip::tcp::endpoint endpoint;
        Velmar::Kvm::ClockTimer timer;
        bool active = false;
    };
    enum Family : int { kIpv4 = 0, kIpv6 = 1 };
    // Operation bits: a connect or timer wait of the family is outstanding, the restart timer armed.
    static constexpr unsigned kIpv4Busy = 1, kIpv6Busy = 2, kRestartArmed = 4;
    // Changed-families bits.
    static constexpr unsigned kIpv4Changed = 1, kIpv6Changed = 2;

    AndroidMount(Services services, int slot, const core::RadioAddress& device, const core::PeerAddressRecord& record);

    void storeRecord(const core::PeerAddressRecord& record);
    bool SetPeerConnectionTargetV6();
    void SetPeerConnectionTarget(bool delayed);
    void startBoth();
    void OnDelayedV4Start(std::error_code ec);
    void connect(Family family);
    void onConnect(Family family, std::error_code ec);
    void onRetryTimer(Family family, std::error_code ec);
    void closeAttempt(Family family, bool cancel_timer);
    void OnPeerReached(bool over_ipv6);
    void OnMountWait(std::error_code ec);
    void UnmapPeer();
    void ScheduleRestart();
    void OnRestartTimer(std::error_code ec);
    void restartWithAllFamilies();

    static unsigned busyBit(Family family) { return family == kIpv4 ? kIpv4Busy : kIpv6Busy; }

    Services services_;
    int slot_;
    core::RadioAddress device_;
    std::array<std::uint8_t, 4> ipv4_{};
    std::array<std::uint8_t, 16> ipv6_{};
    std::uint16_t port_ = 0;
    std::array<Attempt, 2> attempts_;
    unsigned operations_ = 0;
    Velmar::Kvm::ClockTimer restart_timer_;
    bool restart_pending_ = false;
    unsigned changed_ = 0;
    bool reached_ = false;
    bool reached_over_ipv6_ = false;
    asio::ip::tcp::endpoint local_endpoint_;
    asio::ip::tcp::endpoint remote_endpoint_;
    Velmar::Kvm::ClockTimer mount_timer_;
    bool mount_wait_ = false;
    std::uint16_t mount_port_ = 0;
    bool started_ = false;
};

}  // namespace Velmar::Server
