#pragma once

#include "platform/net_info.hpp"

#include <mutex>

namespace platform::sim {

// An adapter table that tests script: adapters set whole, changes injected and delivered to each
// subscriber on its executor, a failing listing on request.
class FakeNetInfo : public NetInfo {
public:
    core::Result<std::vector<NetAdapter>> adapters() const override;
    core::Result<std::unique_ptr<NetSubscription>> subscribe(asio::any_io_executor executor,
                                                             ChangeHandler handler) override;

    void setAdapters(std::vector<NetAdapter> adapters);
    // The next listings fail, as when the system cannot report its adapters.
    void failListing(bool fail);
    // Posts the change to every live subscriber.
    void emitChange(const NetChange& change);

private:
    struct Subscriber;
    class Subscription;

    mutable std::mutex mutex_;
    std::vector<NetAdapter> adapters_;
    bool fail_ = false;
    std::vector<std::weak_ptr<Subscriber>> subscribers_;
};

}  // namespace platform::sim
