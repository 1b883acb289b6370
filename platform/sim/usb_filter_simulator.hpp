#pragma once

#include "core/filter_driver_buffers.hpp"
#include "platform/sim/simulated_driver.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace platform::sim {

// Stand-in for the USB filter driver's control device (\\.\DrqVelmarUsbFilter): it keeps the
// settings the system gives it for the local radio, and a log of the class and pairing settings
// in the order they came.
class UsbFilterSimulator final : public SimulatedDriver {
public:
    enum class ChannelFlow { unknown, idle, active };

    struct Settings {
        std::optional<core::UsbFilterClassSetting> pairing;
        std::optional<std::uint32_t> class_of_device;
        core::UsbFilterDeviceTable devices;
        std::array<std::uint64_t, 4> bindings{};
        std::array<ChannelFlow, 4> flows{};
        int pings = 0;
    };

    UsbFilterSimulator();
    Settings settings() const;
    // "pairing 0x000540 0x7a25 0x7a27", "class 0x5a020c", one line per accepted setting.
    std::vector<std::string> log() const;

private:
    std::optional<Outcome> dispatch(const RequestPtr& request) override;
    std::string command(const std::vector<std::string>& words) override;
    // mutex_ held.
    void note(std::string line);

    Settings settings_;
    std::vector<std::string> log_;
};

}  // namespace platform::sim
