#include "center/receiver/service_advertiser.hpp"

#include "center/receiver/advertisement.hpp"
#include "core/log.hpp"

#include <asio/bind_executor.hpp>

#include <algorithm>

#include <arpa/inet.h>
#include <unistd.h>

namespace Velmar::Http::Receiver {
namespace {

constexpr char kServiceAdvertiserArea[] = "advertiser";

}  // namespace

ServiceAdvertiser::ServiceAdvertiser(ReceiverContext& context, const std::atomic<std::uint16_t>& port)
    : context_(context),
      port_(port),
      raop_socket_(context.core_io),
      airplay_socket_(context.core_io),
      retry_timer_(context.core_io) {}

ServiceAdvertiser::~ServiceAdvertiser() = default;

void ServiceAdvertiser::Start() {
    if (state_ != State::idle) return;
    stop_requested_ = false;
    state_ = State::searching;
    if (!FindWifiAddress()) ScheduleRetry();
}

void ServiceAdvertiser::ScheduleRetry() {
    retry_timer_.expires_after(context_.settings.retry_delay);
    retry_timer_.async_wait(asio::bind_executor(
        context_.receiver_strand, [this, alive = std::weak_ptr<int>(alive_)](const std::error_code& error) {
            // A cancelled wait may still be queued when the owner has destroyed the server.
            if (!alive.lock()) return;
            // A restart that came too late to cancel the wait is carried out here.
            if (error || state_ != State::searching || restart_requested_) {
                Stop();
                return;
            }
            if (!FindWifiAddress()) ScheduleRetry();
        }));
}

bool ServiceAdvertiser::FindWifiAddress() {
    if (!context_.net_info) return false;
    const auto adapters = context_.net_info->adapters();
    if (!adapters) {
        core::log::debug(kServiceAdvertiserArea, "no adapter list: {}", adapters.error().message());
        return false;
    }
    const auto wifi = std::find_if(adapters->begin(), adapters->end(), [](const platform::NetAdapter& adapter) {
        return adapter.up && adapter.type == platform::IfType::ieee80211 &&
               adapter.description.find("Bluetooth") == std::string::npos && adapter.physical_address.size() >= 6;
    });
    if (wifi == adapters->end()) return false;
    platform::MacAddress mac{};
    std::copy_n(wifi->physical_address.begin(), mac.size(), mac.begin());
    if (context_.wifiMac() != mac) context_.setWifiMac(mac);
    if (context_.adapter_luid != wifi->luid) context_.adapter_luid = wifi->luid;
    if (!RegisterServices(mac)) return false;
    state_ = State::registered;
    core::log::info(kServiceAdvertiserArea, "advertised on {} (port {})", wifi->name, port_.load());
    return true;
}

bool ServiceAdvertiser::BuildTxt(TXTRecordRef& record, std::array<std::uint8_t, 256>& buffer,
                                 const std::vector<TxtEntry>& entries) {
    auto& dns_sd = *context_.dns_sd;
    dns_sd.TXTRecordCreate(&record, static_cast<std::uint16_t>(buffer.size()), buffer.data());
    for (const auto& entry : entries) {
        if (dns_sd.TXTRecordSetValue(&record, entry.key.c_str(), static_cast<std::uint8_t>(entry.value.size()),
                                     entry.value.data()) != kDNSServiceErr_NoError) {
            core::log::debug(kServiceAdvertiserArea, "TXT value {} refused", entry.key);
            dns_sd.TXTRecordDeallocate(&record);
            return false;
        }
    }
    return true;
}

bool ServiceAdvertiser::RegisterServices(const platform::MacAddress& mac) {
    if (!context_.dns_sd) return false;
    const auto key = context_.key();
    if (!key) return false;
    auto& dns_sd = *context_.dns_sd;
    const auto advertisement = makeAdvertisement(mac, context_.computer_name, key->public_key, key->pairing_id);
    const std::uint16_t port = htons(port_.load());

    if (!BuildTxt(raop_txt_, raop_buffer_, advertisement.raop_txt)) return false;
    DNSServiceErrorType error = dns_sd.DNSServiceRegister(
        &raop_, 0, 0, advertisement.raop_name.c_str(), kRaopServiceType, nullptr, nullptr, port,
        dns_sd.TXTRecordGetLength(&raop_txt_), dns_sd.TXTRecordGetBytesPtr(&raop_txt_), &OnRegisterReply, this);
    if (error != kDNSServiceErr_NoError) {
        core::log::debug(kServiceAdvertiserArea, "{} not registered: error {}", kRaopServiceType, error);
        raop_ = nullptr;
        dns_sd.TXTRecordDeallocate(&raop_txt_);
        return false;
    }

    if (!BuildTxt(airplay_txt_, airplay_buffer_, advertisement.airplay_txt)) {
        ReleaseRaop();
        return false;
    }
    const std::uint16_t length = dns_sd.TXTRecordGetLength(&airplay_txt_);
    const auto* bytes = static_cast<const std::uint8_t*>(dns_sd.TXTRecordGetBytesPtr(&airplay_txt_));
    error = dns_sd.DNSServiceRegister(&airplay_, 0, 0, advertisement.airplay_name.c_str(), kAirplayServiceType,
                                      nullptr, nullptr, port, length, bytes, &OnRegisterReply, this);
    if (error != kDNSServiceErr_NoError) {
        core::log::debug(kServiceAdvertiserArea, "{} not registered: error {}", kAirplayServiceType, error);
        airplay_ = nullptr;
        dns_sd.TXTRecordDeallocate(&airplay_txt_);
        ReleaseRaop();
        return false;
    }
    context_.setAirplayTxt(core::Bytes(bytes, bytes + length));
    refused_ = false;
    WatchReply(raop_, raop_socket_);
    WatchReply(airplay_, airplay_socket_);
    return true;
}

void ServiceAdvertiser::WatchReply(DNSServiceRef ref, asio::posix::stream_descriptor& socket) {
    // The library owns its socket: the wait is on a copy, closed with the registration.
    const int library_socket = context_.dns_sd->DNSServiceRefSockFD(ref);
    const int copy = library_socket < 0 ? -1 : ::dup(library_socket);
    std::error_code error;
    if (copy >= 0) socket.assign(copy, error);
    if (copy < 0 || error) {
        if (copy >= 0) ::close(copy);
        core::log::warn(kServiceAdvertiserArea, "no reply socket of a registration: its failure would go unseen");
        return;
    }
    AwaitReply(ref, socket);
}

void ServiceAdvertiser::AwaitReply(DNSServiceRef ref, asio::posix::stream_descriptor& socket) {
    socket.async_wait(asio::posix::stream_descriptor::wait_read,
                      asio::bind_executor(context_.receiver_strand, [this, ref, &socket, alive = std::weak_ptr<int>(alive_),
                                                                     registration = registration_](const std::error_code& error) {
                          if (!alive.lock() || error || state_ != State::registered || registration != registration_)
                              return;
                          context_.dns_sd->DNSServiceProcessResult(ref);
                          if (!refused_) {
                              AwaitReply(ref, socket);
                              return;
                          }
                          // Refused after all (a name conflict, a daemon that went): another attempt.
                          core::log::info(kServiceAdvertiserArea, "registration refused by the daemon: trying again");
                          Deregister();
                          state_ = State::searching;
                          ScheduleRetry();
                      }));
}

void ServiceAdvertiser::OnRegisterReply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char*,
                                        const char* type, const char*, void* context) {
    if (error == kDNSServiceErr_NoError) return;
    core::log::debug(kServiceAdvertiserArea, "{} refused: error {}", type ? type : "", error);
    static_cast<ServiceAdvertiser*>(context)->refused_ = true;
}

void ServiceAdvertiser::ReleaseRaop() {
    context_.dns_sd->DNSServiceRefDeallocate(raop_);
    raop_ = nullptr;
    context_.dns_sd->TXTRecordDeallocate(&raop_txt_);
}

void ServiceAdvertiser::Deregister() {
    ++registration_;
    std::error_code ignored;
    raop_socket_.close(ignored);
    airplay_socket_.close(ignored);
    context_.dns_sd->DNSServiceRefDeallocate(airplay_);
    airplay_ = nullptr;
    context_.dns_sd->TXTRecordDeallocate(&airplay_txt_);
    ReleaseRaop();
    // Nothing is advertised any more: GET /info and the connections must not see the old records.
    context_.setWifiMac({});
    context_.setAirplayTxt({});
}

void ServiceAdvertiser::Stop() {
    state_ = State::idle;
    if (!stop_requested_ && restart_requested_) {
        restart_requested_ = false;
        Start();
    }
}

void ServiceAdvertiser::Restart() {
    if (stop_requested_) return;
    switch (state_) {
        case State::idle: Start(); break;
        case State::searching:
            restart_requested_ = true;
            retry_timer_.cancel();
            break;
        case State::registered:
            Deregister();
            restart_requested_ = true;
            Stop();
            break;
        case State::stopping: restart_requested_ = true; break;
    }
}

void ServiceAdvertiser::Withdraw() {
    stop_requested_ = true;
    switch (state_) {
        case State::idle: Stop(); break;
        case State::searching:
            state_ = State::stopping;
            retry_timer_.cancel();
            break;
        case State::registered:
            state_ = State::stopping;
            Deregister();
            Stop();
            break;
        case State::stopping: break;
    }
}

}  // namespace Velmar::Http::Receiver
