#include "universe/engine/hid/registry_key_watch.hpp"

#include "core/log.hpp"

namespace Velmar::Kvm {

std::shared_ptr<RegistryKeyWatch> RegistryKeyWatch::create(platform::Registry registry, std::string key_path,
                                                           platform::EventWaiter& waiter, Pass pass, Options options) {
    return std::shared_ptr<RegistryKeyWatch>(
        new RegistryKeyWatch(std::move(registry), std::move(key_path), waiter, std::move(pass), std::move(options)));
}

RegistryKeyWatch::RegistryKeyWatch(platform::Registry registry, std::string key_path, platform::EventWaiter& waiter,
                                   Pass pass, Options options)
    : registry_(std::move(registry)),
      key_path_(std::move(key_path)),
      waiter_(waiter),
      pass_(std::move(pass)),
      options_(std::move(options)),
      retry_timer_(options_.executor, options_.clock) {}

void RegistryKeyWatch::Start() {
    if (stopped_) return;
    auto key = registry_.open(platform::Registry::Hive::localMachine, key_path_);
    if (!key) {
        ArmRetry();
        return;
    }
    key_ = std::move(*key);
    RunPass();
}

void RegistryKeyWatch::RunPass() {
    // Armed before the pass reads the key: a change that lands while the pass runs is heard
    // afterwards instead of being lost until the next one.
    notification_.reset();
    waiter_.event()->reset();
    auto armed = key_->notify(true, waiter_.event());
    if (armed) notification_ = std::move(*armed);
    else core::log::warn("registry", "no change notification on {}: {}", key_path_, armed.error().message());
    if (!pass_()) {
        closeKey();
        return;
    }
    if (!notification_) {
        closeKey();
        ArmRetry();
        return;
    }
    waiter_.asyncWait([self = shared_from_this()](std::error_code ec) {
        if (ec || self->stopped_) {
            self->closeKey();
            return;
        }
        self->RunPass();
    });
}

void RegistryKeyWatch::ArmRetry() {
    if (!options_.retry_delay || stopped_) return;
    retry_timer_.start(*options_.retry_delay, [self = shared_from_this()](std::error_code ec) {
        if (!ec && !self->stopped_) self->Start();
    });
}

void RegistryKeyWatch::closeKey() {
    notification_.reset();
    key_.reset();
}

void RegistryKeyWatch::Stop() {
    stopped_ = true;
    retry_timer_.cancel();
    waiter_.cancel();
}

}  // namespace Velmar::Kvm
