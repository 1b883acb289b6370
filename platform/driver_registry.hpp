#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class DeviceDriver;

// The device names of this process's drivers: Device::open finds a driver here by its path, and
// DeviceManager::interfaces lists the paths of a device interface class. Entries are held by
// Registration objects and leave with them.
class DriverRegistry {
public:
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept : id_(other.id_) { other.id_ = 0; }
        Registration& operator=(Registration&& other) noexcept;
        ~Registration();

    private:
        friend class DriverRegistry;
        explicit Registration(std::uint64_t id) : id_(id) {}
        std::uint64_t id_ = 0;
    };

    static DriverRegistry& instance();

    // A later registration of the same path hides an earlier one until it leaves. A device that
    // Windows starts and removes on its own (a profile driver instance) gives `present`, asked at
    // each lookup; without it the device is always there.
    [[nodiscard]] Registration add(const std::string& path, std::shared_ptr<DeviceDriver> driver,
                                   const std::string& interface_class = {}, std::function<bool()> present = {});
    std::shared_ptr<DeviceDriver> find(const std::string& path) const;
    // Paths of the registered members of an interface class, in registration order.
    std::vector<std::string> interfaces(const std::string& interface_class) const;

private:
    struct Entry {
        std::uint64_t id;
        std::string path;
        std::string interface_class;
        std::shared_ptr<DeviceDriver> driver;
        std::function<bool()> present;
        bool isPresent() const { return !present || present(); }
    };
    void remove(std::uint64_t id);

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t next_id_ = 1;
};

}  // namespace platform
