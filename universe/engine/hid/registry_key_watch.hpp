#pragma once

#include "platform/event.hpp"
#include "platform/registry.hpp"
#include "platform/ui/clock.hpp"
#include "universe/engine/hid/clock_timer.hpp"

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Velmar::Kvm {

// Follows one registry key: a pass runs at the start and after every change of the key or of a
// key below it, and the notification is armed again before each pass (reset the waiter's event,
// then RegNotifyChangeKeyValue on the whole subtree), so a change made while a pass reads is
// followed by another pass. A key that cannot be opened, or a
// notification that cannot be armed, is tried again after the retry delay while the watch has not
// been stopped; without a retry delay the watch simply ends there. Runs on the executor of the
// waiter it is given (io context A); every pending wait and timer holds the watch.
class RegistryKeyWatch : public std::enable_shared_from_this<RegistryKeyWatch> {
public:
    // A pass: false ends the watch (its key is closed and nothing is armed any more).
    using Pass = std::function<bool()>;

    struct Options {
        asio::any_io_executor executor;
        std::shared_ptr<platform::ui::Clock> clock = std::make_shared<platform::ui::SteadyClock>();
        std::optional<std::chrono::milliseconds> retry_delay = std::chrono::milliseconds(1000);
    };

    static std::shared_ptr<RegistryKeyWatch> create(platform::Registry registry, std::string key_path,
                                                     platform::EventWaiter& waiter, Pass pass, Options options);
    RegistryKeyWatch(const RegistryKeyWatch&) = delete;
    RegistryKeyWatch& operator=(const RegistryKeyWatch&) = delete;

    void Start();
    // Sets the stopped flag, cancels the retry timer and the wait; their completions end the watch.
    void Stop();
    // A key is open and a notification armed.
    bool watching() const { return notification_ != nullptr; }

private:
    RegistryKeyWatch(platform::Registry registry, std::string key_path, platform::EventWaiter& waiter, Pass pass,
                     Options options);
    void RunPass();
    void ArmRetry();
    void closeKey();

    platform::Registry registry_;
    std::string key_path_;
    platform::EventWaiter& waiter_;
    Pass pass_;
    Options options_;
    ClockTimer retry_timer_;
    std::optional<platform::Registry::Key> key_;
    std::unique_ptr<platform::RegistryNotification> notification_;
    bool stopped_ = false;
};

}  // namespace Velmar::Kvm
