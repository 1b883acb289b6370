#pragma once

#include "universe/host/pipe_channel.hpp"

#include <atomic>
#include <mutex>
#include <vector>

namespace tests {

// The server engine as the helper pipe's server end sees it: what reaches it is recorded.
class RecordingChannelEngine : public Velmar::Host::PipeChannelEngine {
public:
    void onChannelActivity() override { ++reads; }
    void onChannelInput(const core::ChannelInput& input) override {
        std::lock_guard lock(mutex);
        inputs.push_back(input);
    }
    void onChannelIdle(bool stopping) override {
        if (stopping) stopped = true;
    }
    std::vector<core::ChannelInput> seen() {
        std::lock_guard lock(mutex);
        return inputs;
    }

    std::mutex mutex;
    std::vector<core::ChannelInput> inputs;
    std::atomic<int> reads{0};
    std::atomic<bool> stopped{false};
};

}  // namespace tests
