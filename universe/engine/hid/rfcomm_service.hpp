#pragma once

#include "core/device.hpp"
#include "platform/bluetooth.hpp"
#include "universe/host/config_files.hpp"

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace Velmar::Kvm {

// The server engine's side of the RFCOMM server's listening: the service record that lets the
// slots' devices find the channel the server holds, the HID profile driver's configuration, and
// the USB filter's table of the slots' devices, which it keeps while the record stands. The RFCOMM
// server calls these from its own strand; PostDeviceTableRefresh may come from any thread.
class RfcommService {
public:
    static constexpr const char* kServiceClass = "{42FAF9CF-61E5-44C1-A345-566A8CE2376D}";

    struct Options {
        platform::Bluetooth* bluetooth = nullptr;
        // The RFCOMM server's executor: device table refreshes run there.
        asio::any_io_executor executor;
        std::function<std::string()> computer_name;
    };

    RfcommService(const Velmar::Host::ServerConfig& config, Options options);
    RfcommService(const RfcommService&) = delete;
    RfcommService& operator=(const RfcommService&) = delete;

    // Registers "<computer name> Velmar RFCOMM Server" on the channel and keeps the record;
    // false, with nothing kept, when the name is missing or the registration fails.
    bool RegisterRfcommService(std::uint8_t channel);
    // Deletes the kept record, then switches the HID profile driver off and empties the USB
    // filter's table, whether or not a record was kept.
    void UnregisterRfcommService();
    std::optional<platform::RfcommServiceRecord> serviceRecord() const;

    // The USB filter learns the addresses of the present slots (collect) or none; with disconnect
    // each of those devices is also dropped by the local radio so that it reconnects afresh.
    // The result of the table's send.
    bool ConfigureUsbFilterDevices(bool collect, bool disconnect);
    // While a record stands (the server listens), the USB filter gets the current slots.
    void PostDeviceTableRefresh();

private:
    const Velmar::Host::ServerConfig& config_;
    Options options_;
    mutable std::mutex mutex_;  // the record, between the server's strand and the refreshes
    std::optional<platform::RfcommServiceRecord> record_;
};

}  // namespace Velmar::Kvm
