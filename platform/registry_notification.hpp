#pragma once

#include "core/result.hpp"
#include "platform/event.hpp"

#include <filesystem>
#include <memory>

namespace platform {

// One armed change notification on a registry key (RegNotifyChangeKeyValue, asynchronous): the
// next change of the key's values or subkeys - anywhere below it with the subtree flag - by this
// or any other process sets the event once, and the registration is over; arm again to hear
// the next one. Destroying it ends an armed registration, as closing the key handle does.
class RegistryNotification {
public:
    static core::Result<std::unique_ptr<RegistryNotification>> arm(const std::filesystem::path& key_dir, bool subtree,
                                                                    std::shared_ptr<Event> event);
    ~RegistryNotification();
    RegistryNotification(const RegistryNotification&) = delete;
    RegistryNotification& operator=(const RegistryNotification&) = delete;

    struct State;

private:
    explicit RegistryNotification(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace platform
