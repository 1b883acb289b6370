#include "platform/sim/driver_backend.hpp"

#include "core/filter_driver_codes.hpp"
#include "core/log.hpp"
#include "platform/sim/simulated_bluetooth.hpp"
#include "platform/sim/virtual_desktop.hpp"

namespace platform::sim {

DriverBackend::DriverBackend() : DriverBackend(std::function<bool(int)>{}) {}

DriverBackend::DriverBackend(const Root& root)
    : DriverBackend([bluetooth = std::make_shared<SimulatedBluetooth>(root)](int member) {
          return !bluetooth->radios().empty() &&
                 bluetooth->localServiceEnabled(std::string(core::kHidEmulationServiceClass),
                                                static_cast<std::uint32_t>(member));
      }) {}

DriverBackend::DriverBackend(std::function<bool(int member)> hid_member_present)
    : keyboard_(std::make_shared<KeyboardFilterSimulator>()),
      mouse_(std::make_shared<MouseFilterSimulator>()),
      usb_(std::make_shared<UsbFilterSimulator>()) {
    // What the filters let through reaches the session's desktop, whichever was made first.
    keyboard_->setSystemSink([](const core::KEYBOARD_INPUT_DATA& record) {
        if (auto desktop = VirtualDesktop::session()) desktop->deviceInput(record);
    });
    mouse_->setSystemSink([](const core::MOUSE_INPUT_DATA& record) {
        if (auto desktop = VirtualDesktop::session()) desktop->deviceInput(record);
    });
    registrations_.push_back(DriverRegistry::instance().add(std::string(core::kKbFilterDevicePath), keyboard_));
    registrations_.push_back(DriverRegistry::instance().add(std::string(core::kMouFilterDevicePath), mouse_));
    registrations_.push_back(DriverRegistry::instance().add(std::string(core::kUsbFilterDevicePath), usb_));
    for (int member = 0; member < core::kHidProfileMemberCount; ++member) {
        hid_profiles_.push_back(std::make_shared<HidProfileSimulator>(member));
        std::function<bool()> present;
        if (hid_member_present) present = [hid_member_present, member] { return hid_member_present(member); };
        registrations_.push_back(DriverRegistry::instance().add(HidProfileSimulator::devicePath(member),
                                                                hid_profiles_.back(),
                                                                std::string(core::kHidProfileInterfaceClass),
                                                                std::move(present)));
    }
}

DriverBackend::~DriverBackend() = default;

std::vector<std::shared_ptr<SimulatedDriver>> DriverBackend::all() const {
    std::vector<std::shared_ptr<SimulatedDriver>> drivers{keyboard_, mouse_, usb_};
    drivers.insert(drivers.end(), hid_profiles_.begin(), hid_profiles_.end());
    return drivers;
}

core::Result<std::unique_ptr<DriverBackend>> DriverBackend::create(const Root& root) {
    auto backend = std::make_unique<DriverBackend>(root);
    for (const auto& driver : backend->all()) {
        auto server = SimControlServer::start(simControlPath(root, driver->name()),
                                              [driver](const std::string& line) { return driver->control(line); });
        if (!server) return server.error();
        backend->servers_.push_back(std::move(*server));
    }
    core::log::info("drivers", "filter and HID profile drivers: simulators (no kernel drivers on this system), "
                               "driven by velmar-sim through {}", (root.runDir() / "sim").string());
    return backend;
}

}  // namespace platform::sim
