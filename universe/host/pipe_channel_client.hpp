#pragma once

#include "core/pipe_channel_frame.hpp"
#include "platform/device.hpp"
#include "platform/pipe.hpp"
#include "platform/root.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Velmar::Host {

// The user-session helper's end of the helper pipe. Every step runs on the helper's io thread
// (the executor given at creation, run by one thread); Send may be called from any thread. It
// connects, says hello and carries the helper's records; it follows the worker's target reports by
// raising the io thread to time-critical priority while input is on a client device. Nobody serving
// the pipe (the worker stopped, restarting or in client mode) is retried every 2 s until Stop.
// Each queued record and each completed write tells the mouse filter driver of the activity.
class PipeChannelClient : public std::enable_shared_from_this<PipeChannelClient> {
public:
    enum class State : std::uint32_t { idle = 0, waiting = 1, connected = 2, closing = 3 };

    struct Options {
        std::chrono::milliseconds retry_delay{2000};
    };

    // mouse_filter may be null (no activity notices); on_stopped runs once, on the io thread,
    // when the final stop has come to rest.
    static std::shared_ptr<PipeChannelClient> create(asio::any_io_executor executor, platform::Root root,
                                                     std::string helper_pipe_name,
                                                     std::shared_ptr<platform::Device> mouse_filter,
                                                     std::function<void()> on_stopped, Options options);
    ~PipeChannelClient();
    PipeChannelClient(const PipeChannelClient&) = delete;
    PipeChannelClient& operator=(const PipeChannelClient&) = delete;

    // The connect job: the first attempt, then one every 2 s while the pipe is not there.
    void Start();
    // Final: a connected pipe closes at once, with its queued records unwritten.
    void Stop();
    // False when not connected: records of a time without a worker are lost, not kept.
    bool Send(std::uint8_t code, std::uint8_t parameter, core::ByteView payload);

    State state() const { return state_.load(); }
    // The worker's last target report said input is on a client device.
    bool inputAway() const { return input_away_.load(); }

private:
    PipeChannelClient(asio::any_io_executor executor, platform::Root root, std::string helper_pipe_name,
                      std::shared_ptr<platform::Device> mouse_filter, std::function<void()> on_stopped,
                      Options options);

    enum Pending : std::uint32_t { kWritePending = 1, kReadPending = 2 };
    static constexpr std::size_t kReadBufferSize = 64;

    bool Connect();
    void StartRead();
    void OnReadDone(std::error_code ec, std::size_t count);
    void OnTarget(std::uint8_t position);
    void EnqueueWrite(core::Bytes frame);
    void WritePipeQueue();
    void NotifyMouseFilter();
    void Close();
    void Finish();
    void ArmRetryTimer();

    asio::any_io_executor executor_;
    platform::Root root_;
    std::string helper_pipe_name_;
    std::shared_ptr<platform::Device> mouse_filter_;
    std::function<void()> on_stopped_;
    Options options_;
    std::optional<platform::PipeStream> stream_;
    asio::steady_timer retry_timer_;
    std::deque<core::Bytes> write_queue_;
    std::atomic<State> state_{State::idle};
    std::atomic<bool> input_away_{false};
    std::uint32_t pending_ = 0;
    std::uint32_t read_counter_ = 0;
    core::PipeChannelParser parser_;
    std::array<std::array<std::uint8_t, kReadBufferSize>, 2> read_buffers_{};
    bool stopping_ = false;
};

}  // namespace Velmar::Host
