#pragma once

// Driving an io_context from a test thread in small steps, so that a test can wait for a state
// that the context's jobs bring about, or run what is ready without waiting for more.

#include <asio/io_context.hpp>

#include <chrono>
#include <functional>

namespace tests {

// Runs the context until the condition holds; false when it does not within the timeout.
inline bool runIoUntil(asio::io_context& io, const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (io.stopped()) io.restart();
        io.run_one_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs every job that is ready, without waiting for new ones.
inline void settleIo(asio::io_context& io) {
    if (io.stopped()) io.restart();
    io.poll();
}

}  // namespace tests
