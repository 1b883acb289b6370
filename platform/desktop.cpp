#include "platform/desktop.hpp"

#include "core/filter_driver_codes.hpp"
#include "core/log.hpp"
#include "platform/driver_registry.hpp"
#include "platform/keyboard_filter_simulator.hpp"
#include "platform/virtual_desktop.hpp"

#include <cmath>

namespace platform {

std::int32_t normalizedToPixel(std::int32_t normalized, std::int32_t start, std::int32_t length) {
    if (length <= 1) return start;
    return start + static_cast<std::int32_t>(std::llround(normalized * static_cast<double>(length - 1) / 65535.0));
}

std::int32_t pixelToNormalized(std::int32_t pixel, std::int32_t start, std::int32_t length) {
    if (length <= 1) return 0;
    return static_cast<std::int32_t>(std::llround((pixel - start) * 65535.0 / static_cast<double>(length - 1)));
}

core::Result<std::shared_ptr<Desktop>> Desktop::create(const Root& root) {
    auto desktop = std::make_shared<VirtualDesktop>();
    if (auto served = desktop->serve(root); !served) return served.error();
    // The keyboard's LEDs show the lock keys' toggles, whoever switched them.
    desktop->setTogglesListener([](std::uint16_t leds) {
        auto driver = DriverRegistry::instance().find(std::string(core::kKbFilterDevicePath));
        if (auto keyboard = std::dynamic_pointer_cast<KeyboardFilterSimulator>(driver)) keyboard->setIndicators(leds);
    });
    setSessionDesktop(desktop);
    core::log::info("desktop", "desktop: virtual (no display backend), driven by velmar-sim through {}",
                    simControlPath(root, "desktop").string());
    return std::shared_ptr<Desktop>(std::move(desktop));
}

}  // namespace platform
