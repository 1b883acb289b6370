#include "platform/driver_registry.hpp"

#include "platform/device.hpp"

#include <algorithm>
#include <cctype>

namespace platform {
namespace {

bool equalsNoCase(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

DriverRegistry::Registration& DriverRegistry::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        if (id_ != 0) DriverRegistry::instance().remove(id_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

DriverRegistry::Registration::~Registration() {
    if (id_ != 0) DriverRegistry::instance().remove(id_);
}

DriverRegistry& DriverRegistry::instance() {
    static auto* registry = new DriverRegistry();  // registrations may leave during static destruction
    return *registry;
}

DriverRegistry::Registration DriverRegistry::add(const std::string& path, std::shared_ptr<DeviceDriver> driver,
                                                 const std::string& interface_class, std::function<bool()> present) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    entries_.push_back({id, path, interface_class, std::move(driver), std::move(present)});
    return Registration(id);
}

std::shared_ptr<DeviceDriver> DriverRegistry::find(const std::string& path) const {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (equalsNoCase(it->path, path)) return it->isPresent() ? it->driver : nullptr;
    return nullptr;
}

std::vector<std::string> DriverRegistry::interfaces(const std::string& interface_class) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> paths;
    for (const auto& entry : entries_)
        if (!entry.interface_class.empty() && equalsNoCase(entry.interface_class, interface_class) &&
            entry.isPresent())
            paths.push_back(entry.path);
    return paths;
}

void DriverRegistry::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [id](const Entry& entry) { return entry.id == id; });
}

}  // namespace platform
