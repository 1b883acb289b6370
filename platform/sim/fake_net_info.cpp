#include "platform/sim/fake_net_info.hpp"

#include <asio/post.hpp>

namespace platform::sim {

struct FakeNetInfo::Subscriber {
    asio::any_io_executor executor;
    ChangeHandler handler;
    std::mutex mutex;
    bool active = true;
};

class FakeNetInfo::Subscription : public NetSubscription {
public:
    explicit Subscription(std::shared_ptr<Subscriber> subscriber) : subscriber_(std::move(subscriber)) {}
    ~Subscription() override {
        std::lock_guard lock(subscriber_->mutex);
        subscriber_->active = false;
    }

private:
    std::shared_ptr<Subscriber> subscriber_;
};

core::Result<std::vector<NetAdapter>> FakeNetInfo::adapters() const {
    std::lock_guard lock(mutex_);
    if (fail_) return core::makeError(std::errc::io_error, "getifaddrs");
    return adapters_;
}

core::Result<std::unique_ptr<NetSubscription>> FakeNetInfo::subscribe(asio::any_io_executor executor,
                                                                      ChangeHandler handler) {
    auto subscriber = std::make_shared<Subscriber>();
    subscriber->executor = std::move(executor);
    subscriber->handler = std::move(handler);
    std::lock_guard lock(mutex_);
    subscribers_.push_back(subscriber);
    return std::unique_ptr<NetSubscription>(new Subscription(subscriber));
}

void FakeNetInfo::setAdapters(std::vector<NetAdapter> adapters) {
    std::lock_guard lock(mutex_);
    adapters_ = std::move(adapters);
}

void FakeNetInfo::failListing(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
}

void FakeNetInfo::emitChange(const NetChange& change) {
    std::lock_guard lock(mutex_);
    std::erase_if(subscribers_, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : subscribers_) {
        auto subscriber = weak.lock();
        if (!subscriber) continue;
        asio::post(subscriber->executor, [subscriber, change] {
            std::unique_lock lock(subscriber->mutex);
            if (!subscriber->active) return;
            lock.unlock();
            subscriber->handler(change);
        });
    }
}

}  // namespace platform::sim
