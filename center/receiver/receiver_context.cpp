#include "center/receiver/receiver_context.hpp"

#include "center/receiver/receiver_server.hpp"
#include "center/receiver/session_streams.hpp"
#include "center/receiver/stream_key_step.hpp"
#include "platform/random.hpp"

namespace Velmar::Http::Receiver {

ReceiverContext::ReceiverContext(asio::io_context& core_io_context,
                                 asio::strand<asio::any_io_executor>& strand)
    : core_io(core_io_context),
      receiver_strand(strand),
      open_acceptor([](asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp& protocol, std::error_code& error) {
          acceptor.open(protocol, error);
      }),
      random_bytes([](std::span<std::uint8_t> out) { return static_cast<bool>(platform::randomBytes(out)); }) {}

ReceiverContext::~ReceiverContext() = default;

std::optional<InstallationKey> ReceiverContext::key() const {
    std::lock_guard lock(key_mutex_);
    return key_;
}

void ReceiverContext::setKey(const InstallationKey& key) {
    std::lock_guard lock(key_mutex_);
    key_ = key;
}

platform::MacAddress ReceiverContext::wifiMac() const {
    std::lock_guard lock(advertised_mutex_);
    return wifi_mac_;
}

void ReceiverContext::setWifiMac(const platform::MacAddress& mac) {
    std::lock_guard lock(advertised_mutex_);
    wifi_mac_ = mac;
}

core::Bytes ReceiverContext::airplayTxt() const {
    std::lock_guard lock(advertised_mutex_);
    return airplay_txt_;
}

void ReceiverContext::setAirplayTxt(core::Bytes txt) {
    std::lock_guard lock(advertised_mutex_);
    airplay_txt_ = std::move(txt);
}

}  // namespace Velmar::Http::Receiver
