#pragma once

#include "core/pipe_channel_frame.hpp"
#include "core/result.hpp"
#include "platform/pipe.hpp"
#include "platform/root.hpp"
#include "universe/host/pipe_channel_end.hpp"

#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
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
// its records count only after its hello, once per connection, and a helper without a good hello
// within the hello time is closed, so a silent client cannot keep the one instance. The pipe is
// offered again 2 s after a connection ends, until the final Stop.
class PipeChannel final : public PipeChannelEnd {
public:
    struct Options {
        std::chrono::milliseconds retry_delay{2000};
        std::chrono::milliseconds hello_timeout{10000};  // as the service pipe's
    };

    static std::shared_ptr<PipeChannel> create(PipeChannelEngine& engine, asio::strand<asio::any_io_executor> strand,
                                               platform::Root root, std::string helper_pipe_name, Options options);

    // Tells a connected helper which position now has the input (255: this PC). Nothing is sent
    // while no helper is connected, and a helper that connects later learns only the next change.
    void SendTarget(std::uint8_t position);

private:
    PipeChannel(PipeChannelEngine& engine, asio::strand<asio::any_io_executor> strand, platform::Root root,
                std::string helper_pipe_name, Options options);

    // Creates the pipe and waits for the helper.
    bool Open() override;
    void CancelOpen() override;
    void ReleaseOpen() override;
    void onAccept(std::error_code ec, platform::PipeStream stream);
    void ArmHelloTimer();
    void OnBytes(core::ByteView bytes) override;
    void OnRecord(const core::PipeChannelRecord& record) override;
    void OnDisconnected() override;
    void OnRest(bool stopping) override;

    PipeChannelEngine& engine_;
    platform::Root root_;
    std::string helper_pipe_name_;
    std::unique_ptr<platform::PipeListener> listener_;
    bool hello_received_ = false;
    std::chrono::milliseconds hello_timeout_;
    asio::steady_timer hello_timer_;
    std::uint32_t connections_ = 0;  // tells a late hello timer from the current connection's
};

}  // namespace Velmar::Host
