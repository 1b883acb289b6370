#pragma once

#include "platform/device.hpp"
#include "platform/root.hpp"
#include "universe/host/pipe_channel_end.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Velmar::Host {

// The user-session helper's end of the helper pipe. Every step runs on the helper's io thread
// (the executor given at creation, run by one thread); Send may be called from any thread. It
// connects, says hello and carries the helper's records; it follows the worker's target reports by
// raising the io thread to time-critical priority while input is on a client device. Nobody serving
// the pipe (the worker stopped, restarting or in client mode) is retried every 2 s until Stop.
// Each queued record and each completed write tells the mouse filter driver of the activity.
class PipeChannelClient final : public PipeChannelEnd {
public:
    struct Options {
        std::chrono::milliseconds retry_delay{2000};
    };

    // mouse_filter may be null (no activity notices); on_stopped runs once, on the io thread,
    // when the final stop has come to rest.
    static std::shared_ptr<PipeChannelClient> create(asio::any_io_executor executor, platform::Root root,
                                                     std::string helper_pipe_name,
                                                     std::shared_ptr<platform::Device> mouse_filter,
                                                     std::function<void()> on_stopped, Options options);
    ~PipeChannelClient() override;

    // False when not connected: records of a time without a worker are lost, not kept.
    bool Send(std::uint8_t code, std::uint8_t parameter, core::ByteView payload) {
        return SendFrame(code, parameter, payload);
    }
    // The worker's last target report said input is on a client device.
    bool inputAway() const { return input_away_.load(); }

private:
    PipeChannelClient(asio::any_io_executor executor, platform::Root root, std::string helper_pipe_name,
                      std::shared_ptr<platform::Device> mouse_filter, std::function<void()> on_stopped,
                      Options options);

    // Opens the pipe and says hello.
    bool Open() override;
    void OnRecord(const core::PipeChannelRecord& record) override;
    void OnWriteActivity() override;
    void OnDisconnected() override;
    void OnRest(bool stopping) override;

    platform::Root root_;
    std::string helper_pipe_name_;
    std::shared_ptr<platform::Device> mouse_filter_;
    std::function<void()> on_stopped_;
    std::atomic<bool> input_away_{false};
};

}  // namespace Velmar::Host
