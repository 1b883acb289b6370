#pragma once

#include "center/receiver/session_streams.hpp"

#include <cstdint>
#include <memory>

namespace tests {

// A timing client whose estimate is fixed: the sender's clock runs `lead` microseconds ahead.
class OffsetTiming final : public Velmar::Http::Receiver::RaopNtp {
public:
    OffsetTiming(std::shared_ptr<Velmar::Http::Receiver::ReceiverSession> session, std::int64_t lead)
        : RaopNtp(std::move(session)), lead_(lead) {}
    bool Start(std::uint16_t, std::uint16_t& local_port) override {
        local_port = 1;
        return true;
    }
    void PostStop() override {}
    std::int64_t ToLocalTime(std::int64_t sender_time) const override { return sender_time - lead_; }

private:
    std::int64_t lead_;
};

}  // namespace tests
