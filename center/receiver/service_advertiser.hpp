#pragma once

#include "center/receiver/advertisement.hpp"
#include "center/receiver/receiver_context.hpp"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace Velmar::Http::Receiver {

// Makes the receiver visible to senders on the local network: finds the Wi-Fi adapter and
// registers "_raop._tcp" and "_airplay._tcp" on the receiver's port through the context's DNS-SD
// library, retrying every retry delay while no adapter is up or a registration fails, at once or
// later in the library's reply (a daemon that was just coming up may refuse it). A member of
// the server and as long-lived; every operation runs on the context's receiver strand. It writes
// the context's adapter LUID, Wi-Fi MAC and AirPlay TXT copy.
class ServiceAdvertiser {
public:
    enum class State : std::int32_t { idle = 0, searching = 1, registered = 2, stopping = 3 };

    // `port`: the server's listening port, read at each registration.
    ServiceAdvertiser(ReceiverContext& context, const std::atomic<std::uint16_t>& port);
    ~ServiceAdvertiser();
    ServiceAdvertiser(const ServiceAdvertiser&) = delete;
    ServiceAdvertiser& operator=(const ServiceAdvertiser&) = delete;

    // Idle only: search and register now, and every retry delay again until registered.
    void Start();
    // The network changed: register again at once with the adapter then found. Nothing after
    // Withdraw.
    void Restart();
    // The server stops: both services withdrawn; no later restart.
    void Withdraw();

    State state() const { return state_; }

private:
    void ScheduleRetry();
    // True when both services are registered.
    bool FindWifiAddress();
    bool RegisterServices(const platform::MacAddress& mac);
    // Builds one TXT record in its buffer; on failure nothing of it is left.
    bool BuildTxt(TXTRecordRef& record, std::array<std::uint8_t, 256>& buffer, const std::vector<TxtEntry>& entries);
    void ReleaseRaop();
    // Waits for the library's reply to a registration, on the receiver strand.
    void WatchReply(DNSServiceRef ref, asio::posix::stream_descriptor& socket);
    void AwaitReply(DNSServiceRef ref, asio::posix::stream_descriptor& socket);
    static void OnRegisterReply(DNSServiceRef ref, DNSServiceFlags flags, DNSServiceErrorType error, const char* name,
                                const char* type, const char* domain, void* context);
    void Deregister();
    void Stop();

    ReceiverContext& context_;
    const std::atomic<std::uint16_t>& port_;
    std::array<std::uint8_t, 256> raop_buffer_{};
    std::array<std::uint8_t, 256> airplay_buffer_{};
    TXTRecordRef raop_txt_{};
    TXTRecordRef airplay_txt_{};
    DNSServiceRef raop_ = nullptr;
    DNSServiceRef airplay_ = nullptr;
    // Copies of the registrations' sockets, closed with them.
    asio::posix::stream_descriptor raop_socket_;
    asio::posix::stream_descriptor airplay_socket_;
    bool refused_ = false;  // a reply reported a registration failed
    // Counts the registrations given up: a reply wait that completed before its registration went
    // finds a newer count and leaves the freed registration alone.
    std::uint64_t registration_ = 0;
    asio::steady_timer retry_timer_;
    State state_ = State::idle;
    bool stop_requested_ = false;
    bool restart_requested_ = false;
    // A retry handler queued before the advertiser went finds this expired and leaves.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace Velmar::Http::Receiver
