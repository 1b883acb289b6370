#pragma once

#include "core/bytes.hpp"
#include "core/result.hpp"

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

namespace platform {

// An open handle to a driver's device, as CreateFileW gives one, with DeviceIoControl, ReadFile
// and WriteFile. Synchronous calls block until the driver completes them; asynchronous ones
// (overlapped) complete on the executor given at open, and the buffers passed to them must stay
// valid until then. cancel() (CancelIoEx) completes every pending operation of the handle with
// asio::error::operation_aborted; close() cancels too, and later calls fail with
// bad_file_descriptor. Any thread may call.
class Device {
public:
    using Handler = std::function<void(std::error_code, std::size_t)>;

    // Opens the device registered under the path (compared case-insensitively, like Windows
    // object names); no_such_file_or_directory when no driver serves it.
    static core::Result<std::shared_ptr<Device>> open(const std::string& path, asio::any_io_executor executor);

    virtual ~Device() = default;

    virtual core::Result<std::size_t> ioctl(std::uint32_t code, core::ByteView in, core::MutableByteView out) = 0;
    virtual void asyncIoctl(std::uint32_t code, core::ByteView in, core::MutableByteView out, Handler handler) = 0;
    virtual core::Result<std::size_t> read(core::MutableByteView out) = 0;
    virtual void asyncRead(core::MutableByteView out, Handler handler) = 0;
    virtual core::Result<std::size_t> write(core::ByteView in) = 0;
    virtual void asyncWrite(core::ByteView in, Handler handler) = 0;
    virtual void cancel() = 0;
    virtual void close() = 0;

    // Shorthand for codes without an output buffer.
    core::Result<void> control(std::uint32_t code, core::ByteView in = {});
};

// The kernel side of a device that Device::open reaches through the DriverRegistry: it hands out
// a new open handle for each open.
class DeviceDriver {
public:
    virtual ~DeviceDriver() = default;
    virtual core::Result<std::shared_ptr<Device>> open(asio::any_io_executor executor) = 0;
};

}  // namespace platform
