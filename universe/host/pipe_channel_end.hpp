#pragma once

#include "core/pipe_channel_frame.hpp"
#include "platform/pipe.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

namespace Velmar::Host {

// What both ends of the helper pipe do alike: open (listen or connect) and try again every 2 s
// while that fails or after a connection ended, double-buffered reads cut into records, one write
// in flight with the later frames queued, and a close that finishes with the last pending
// completion. Every step runs on the executor given at creation (a strand at the server end, the
// helper's one io thread at the client end); SendFrame may be called from any thread. The final
// Stop closes a connection at once with its queued frames unwritten.
class PipeChannelEnd : public std::enable_shared_from_this<PipeChannelEnd> {
public:
    enum class State : std::uint32_t { idle = 0, waiting = 1, listening = 2, connected = 3, closing = 4 };

    virtual ~PipeChannelEnd() = default;
    PipeChannelEnd(const PipeChannelEnd&) = delete;
    PipeChannelEnd& operator=(const PipeChannelEnd&) = delete;

    void Start();
    void Stop();  // final
    State state() const { return state_.load(); }

protected:
    PipeChannelEnd(asio::any_io_executor executor, std::chrono::milliseconds retry_delay);

    // The end's own steps, on the executor.
    // Listens or connects; false to try again after the retry delay.
    virtual bool Open() = 0;
    // A listener that waits for its client is cancelled by a close and dropped at its end.
    virtual void CancelOpen() {}
    virtual void ReleaseOpen() {}
    // Bytes of one read, in order; the next read already runs into the other buffer.
    virtual void OnBytes(core::ByteView bytes);
    virtual void OnRecord(const core::PipeChannelRecord& record) = 0;
    // A frame was queued or written.
    virtual void OnWriteActivity() {}
    // A connection has ended (before the end comes to rest).
    virtual void OnDisconnected() {}
    // The end is at rest: for good after the final stop, else until the retry.
    virtual void OnRest(bool stopping) = 0;

    // A connection is up: the parser and the read counter start over and reading begins.
    void Connected(platform::PipeStream stream);
    // False without effect unless connected; true means the frame was handed to the executor.
    bool SendFrame(std::uint8_t code, std::uint8_t parameter, core::ByteView payload);
    void Close();

    asio::any_io_executor executor_;
    std::atomic<State> state_{State::idle};
    // Pending operations: the open (an accept), a write, a read.
    static constexpr std::uint32_t kOpenPending = 1, kWritePending = 2, kReadPending = 4;
    std::uint32_t pending_ = 0;
    bool stopping_ = false;

private:
    static constexpr std::size_t kReadBufferSize = 64;

    void StartRead();
    void OnReadDone(std::error_code ec, std::size_t count);
    void EnqueueWrite(core::Bytes frame);
    void WriteQueue();
    void Rest();
    void ArmRetryTimer();

    std::chrono::milliseconds retry_delay_;
    std::optional<platform::PipeStream> stream_;
    asio::steady_timer retry_timer_;
    std::deque<core::Bytes> write_queue_;
    std::uint32_t read_counter_ = 0;
    core::PipeChannelParser parser_;
    std::array<std::array<std::uint8_t, kReadBufferSize>, 2> read_buffers_{};
};

}  // namespace Velmar::Host
