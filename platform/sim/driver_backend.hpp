#pragma once

#include "core/result.hpp"
#include "platform/driver_registry.hpp"
#include "platform/root.hpp"
#include "platform/sim/hid_profile_simulator.hpp"
#include "platform/sim/keyboard_filter_simulator.hpp"
#include "platform/sim/mouse_filter_simulator.hpp"
#include "platform/sim/sim_control_server.hpp"
#include "platform/sim/usb_filter_simulator.hpp"

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace platform::sim {

// The drivers an engine process talks to through Device::open. Linux has no backend for the
// maker's kernel drivers, so the factory installs their simulators under the drivers' device
// paths (the HID profile members under their interface class) for the life of this object, and
// serves each one's velmar-sim commands on run/sim/NAME.sock. As on Windows, a HID profile member
// is there only while the local radio is and the HID emulation's service record of that member
// is switched on; the in-process backend of tests has all five always.
class DriverBackend {
public:
    // The backend of a running instance; logs the choice.
    static core::Result<std::unique_ptr<DriverBackend>> create(const Root& root);
    // The same drivers without control sockets, for tests that drive them in-process.
    DriverBackend();
    // The HID profile members follow the Bluetooth world below the root.
    explicit DriverBackend(const Root& root);
    ~DriverBackend();
    DriverBackend(const DriverBackend&) = delete;
    DriverBackend& operator=(const DriverBackend&) = delete;

    KeyboardFilterSimulator& keyboard() { return *keyboard_; }
    MouseFilterSimulator& mouse() { return *mouse_; }
    UsbFilterSimulator& usb() { return *usb_; }
    HidProfileSimulator& hidProfile(int member) { return *hid_profiles_.at(static_cast<std::size_t>(member)); }

private:
    explicit DriverBackend(std::function<bool(int member)> hid_member_present);
    std::vector<std::shared_ptr<SimulatedDriver>> all() const;

    std::shared_ptr<KeyboardFilterSimulator> keyboard_;
    std::shared_ptr<MouseFilterSimulator> mouse_;
    std::shared_ptr<UsbFilterSimulator> usb_;
    std::vector<std::shared_ptr<HidProfileSimulator>> hid_profiles_;
    std::vector<DriverRegistry::Registration> registrations_;
    std::vector<std::unique_ptr<SimControlServer>> servers_;
};

}  // namespace platform::sim
