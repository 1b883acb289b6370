#include "platform/device.hpp"

#include "platform/driver_registry.hpp"

namespace platform {

core::Result<std::shared_ptr<Device>> Device::open(const std::string& path, asio::any_io_executor executor) {
    auto driver = DriverRegistry::instance().find(path);
    if (!driver) return core::makeError(std::errc::no_such_file_or_directory, "open device " + path);
    return driver->open(std::move(executor));
}

core::Result<void> Device::control(std::uint32_t code, core::ByteView in) {
    auto done = ioctl(code, in, {});
    if (!done) return done.error();
    return core::ok();
}

}  // namespace platform
