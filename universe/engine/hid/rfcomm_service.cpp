#include "universe/engine/hid/rfcomm_service.hpp"

#include "core/filter_driver_buffers.hpp"
#include "core/filter_driver_codes.hpp"
#include "core/log.hpp"
#include "universe/engine/hid/bluetooth_radio.hpp"
#include "universe/engine/hid/hid_profile_calls.hpp"

#include <asio/post.hpp>

namespace Velmar::Kvm {
namespace {

constexpr const char* kRfcommServiceArea = "rfcomm";
// GetComputerNameW gives the NetBIOS name, which is at most this long.
constexpr std::size_t kComputerNameLength = 15;

}  // namespace

RfcommService::RfcommService(const Velmar::Host::ServerConfig& config, Options options)
    : config_(config), options_(std::move(options)) {}

bool RfcommService::RegisterRfcommService(std::uint8_t channel) {
    const std::string computer = options_.computer_name().substr(0, kComputerNameLength);
    if (computer.empty()) {
        core::log::warn(kRfcommServiceArea, "no computer name for the RFCOMM service record");
        return false;
    }
    platform::RfcommServiceRecord record{kServiceClass, computer + " Velmar RFCOMM Server", "Velmar RFCOMM service",
                                         config_.general.radio, channel};
    if (auto registered = options_.bluetooth->registerService(record); !registered) {
        core::log::warn(kRfcommServiceArea, "RFCOMM service record for channel {} not registered: {}", channel,
                        registered.error().message());
        return false;
    }
    std::lock_guard lock(mutex_);
    record_ = std::move(record);
    return true;
}

void RfcommService::UnregisterRfcommService() {
    std::optional<platform::RfcommServiceRecord> record;
    {
        std::lock_guard lock(mutex_);
        record.swap(record_);
    }
    if (record) (void)options_.bluetooth->deleteService(*record);
    ConfigureHidProfileDriver(*options_.bluetooth, options_.executor, false);
    (void)ConfigureUsbFilterDevices(false, false);
}

std::optional<platform::RfcommServiceRecord> RfcommService::serviceRecord() const {
    std::lock_guard lock(mutex_);
    return record_;
}

bool RfcommService::ConfigureUsbFilterDevices(bool collect, bool disconnect) {
    core::UsbFilterDeviceTable table;
    std::vector<core::RadioAddress> added;
    if (collect) {
        for (const auto& slot : config_.slots) {
            if (!slot.present || core::isZero(slot.address)) continue;
            table.addresses[added.size()] = core::driverAddress(slot.address);
            added.push_back(slot.address);
        }
    }
    const bool sent = SendUsbFilterControl(options_.executor, core::IOCTL_USBFILTER_SET_DEVICES, core::serialize(table));
    if (collect && disconnect)
        for (const auto& device : added) DisconnectBluetoothDevice(*options_.bluetooth, config_.general.radio, device);
    return sent;
}

void RfcommService::PostDeviceTableRefresh() {
    asio::post(options_.executor, [this] {
        if (serviceRecord()) (void)ConfigureUsbFilterDevices(true, false);
    });
}

}  // namespace Velmar::Kvm
