#pragma once

#include "core/pipe_channel_frame.hpp"
#include "core/result.hpp"
#include "platform/pipe.hpp"
#include "platform/root.hpp"

#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace Velmar::Host {

// The helper pipe's name: "\\.\pipe\" and the name given after -p (worker) or -c (helper), which
// may be up to kMaxHelperPipeName characters long.
inline constexpr std::size_t kMaxHelperPipeName = 50;
core::Result<std::string> HelperPipeName(const std::string& name);

// What the helper pipe's server end needs of the server engine. Every call comes on the channel's
// strand; the engine posts anything longer to its own contexts.
class PipeChannelEngine {
public:
    virtual ~PipeChannelEngine() = default;
    // A read from the helper arrived: the mouse filter driver hears of the activity.
    virtual void onChannelActivity() = 0;
    // One input record of a helper that said hello, of its kind's exact length (HandleChannelInput).
    virtual void onChannelInput(const core::ChannelInput& input) = 0;
    // The channel is at rest: after its final stop the engine stops its service pipe.
    virtual void onChannelIdle(bool stopping) = 0;
};

// The server end of the helper pipe, which joins the user-session helper to the server engine.
// Every step runs on the strand given at creation (a strand of its own on io context B); only
// SendTarget may be called from other threads. One helper at a time, of the console user or root;
// its records count only after its hello, once per connection. The pipe is offered again 2 s after
// a connection ends, until the final Stop.
class PipeChannel : public std::enable_shared_from_this<PipeChannel> {
public:
    enum class State : std::uint32_t { idle = 0, waiting = 1, listening = 2, connected = 3, closing = 4 };

    struct Options {
        std::chrono::milliseconds retry_delay{2000};
    };

    static std::shared_ptr<PipeChannel> create(PipeChannelEngine& engine, asio::strand<asio::any_io_executor> strand,
                                               platform::Root root, std::string helper_pipe_name, Options options);
    PipeChannel(const PipeChannel&) = delete;
    PipeChannel& operator=(const PipeChannel&) = delete;

    void Start();
    void Stop();  // final
    // Tells a connected helper which position now has the input (255: this PC). Nothing is sent
    // while no helper is connected, and a helper that connects later learns only the next change.
    void SendTarget(std::uint8_t position);

    State state() const { return state_.load(); }

private:
    PipeChannel(PipeChannelEngine& engine, asio::strand<asio::any_io_executor> strand, platform::Root root,
                std::string helper_pipe_name, Options options);

    enum Pending : std::uint32_t { kAcceptPending = 1, kWritePending = 2, kReadPending = 4 };
    static constexpr std::size_t kReadBufferSize = 64;

    bool CreateAndListen();
    void onAccept(std::error_code ec, platform::PipeStream stream);
    void StartRead();
    void OnReadDone(std::error_code ec, std::size_t count);
    void DispatchRecord(const core::PipeChannelRecord& record);
    void EnqueueWrite(core::Bytes frame);
    void WritePipeQueue();
    void Close();
    void OnIdle();
    void ArmRetryTimer();

    PipeChannelEngine& engine_;
    asio::strand<asio::any_io_executor> strand_;
    platform::Root root_;
    std::string helper_pipe_name_;
    Options options_;
    std::unique_ptr<platform::PipeListener> listener_;
    std::optional<platform::PipeStream> stream_;
    asio::steady_timer retry_timer_;
    std::deque<core::Bytes> write_queue_;
    std::atomic<State> state_{State::idle};
    std::uint32_t pending_ = 0;
    std::uint32_t read_counter_ = 0;
    core::PipeChannelParser parser_;
    std::array<std::array<std::uint8_t, kReadBufferSize>, 2> read_buffers_{};
    bool stopping_ = false;
    bool hello_received_ = false;
};

}  // namespace Velmar::Host
