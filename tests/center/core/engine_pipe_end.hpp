#pragma once

// The engine program's end of the service pipe, for the desktop program's tests: it listens as the
// engine does and reads the link's frames byte for byte as they arrive.

#include "core/bytes.hpp"
#include "platform/pipe.hpp"
#include "platform/root.hpp"

#include <asio/io_context.hpp>
#include <asio/read.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <unistd.h>

namespace tests {

// Listens on the pipe and waits (at most 10 s) for the desktop program's link to connect.
inline std::optional<platform::PipeStream> acceptPipeLink(asio::io_context& io, const platform::Root& root,
                                                          const std::string& pipe_name) {
    auto listener = platform::PipeListener::create(io.get_executor(), root, pipe_name, ::getuid());
    if (!listener) return std::nullopt;
    std::optional<platform::PipeStream> accepted;
    (*listener)->asyncAccept([&](std::error_code ec, platform::PipeStream stream) {
        if (!ec) accepted.emplace(std::move(stream));
    });
    io.run_for(std::chrono::seconds(10));
    io.restart();
    return accepted;
}

// One frame of the link as it was written: the EF CC header, then the payload.
inline core::Bytes readWholePipeFrame(platform::PipeStream& stream) {
    core::Bytes frame(7);
    asio::read(stream, asio::buffer(frame));
    frame.resize(7 + core::loadLe24(frame.data() + 4));
    asio::read(stream, asio::buffer(frame.data() + 7, frame.size() - 7));
    return frame;
}

// One frame of the link: its code and payload.
inline std::pair<std::uint8_t, core::Bytes> readPipeFrame(platform::PipeStream& stream) {
    auto frame = readWholePipeFrame(stream);
    return {frame[2], core::Bytes(frame.begin() + 7, frame.end())};
}

// A frame of the link as a command: its code, parameter and payload.
struct PipeCommandFrame {
    std::uint8_t code = 0;
    std::uint8_t parameter = 0;
    core::Bytes payload;
    friend bool operator==(const PipeCommandFrame&, const PipeCommandFrame&) = default;
};

// The next frame whose code lies from `first` to `last`; frames of other commands are passed over.
inline PipeCommandFrame readPipeCommandIn(platform::PipeStream& stream, std::uint8_t first, std::uint8_t last) {
    for (;;) {
        const auto frame = readWholePipeFrame(stream);
        if (frame[2] < first || frame[2] > last) continue;
        return {frame[2], frame[3], core::Bytes(frame.begin() + 7, frame.end())};
    }
}

}  // namespace tests
