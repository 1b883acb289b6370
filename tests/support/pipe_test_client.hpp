#pragma once

#include "core/bytes.hpp"
#include "platform/root.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tests {

// The desktop program's side of the service pipe, written from the frame's definition for tests:
// it sends EF CC frames and reads EE CC frames.
class PipeTestClient {
public:
    struct Frame {
        std::uint8_t code = 0;
        std::uint8_t parameter = 0;
        core::Bytes payload;
    };

    // Tries until the pipe accepts or the time runs out.
    static std::optional<PipeTestClient> connect(const platform::Root& root, const std::string& pipe_name,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    PipeTestClient(PipeTestClient&& other) noexcept;
    PipeTestClient& operator=(PipeTestClient&& other) noexcept;
    ~PipeTestClient();

    void send(std::uint8_t code, std::uint8_t parameter, const core::Bytes& payload = {});
    void sendRaw(const core::Bytes& bytes);
    void sendHello(std::uint64_t value);
    // The next whole frame, or nothing when none arrives in time or the engine closed the pipe.
    std::optional<Frame> receive(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True once the engine closed its end.
    bool closedByPeer(std::chrono::milliseconds timeout);
    // True when bytes, or the end of the stream, wait to be read.
    bool readable(std::chrono::milliseconds timeout);

private:
    explicit PipeTestClient(int fd) : fd_(fd) {}
    bool readExactly(std::uint8_t* out, std::size_t count, std::chrono::steady_clock::time_point deadline);
    int fd_ = -1;
};

}  // namespace tests
