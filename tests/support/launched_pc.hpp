#pragma once

#include "platform/root.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/pipe_test_client.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tests {

// One PC as its user runs it: VelmarUniverse started by the launcher (velmar-launch) on a root of
// its own, in a network namespace and a Bluetooth world when named, and the desktop program's end
// of its service pipe. That end says hello and names its session as the desktop program does,
// connects again whenever the engine program has served a new pipe (after a mode change, after a
// restart), and keeps every frame the engine program sent, in order, across all its connections.
class LaunchedPc {
public:
    using Frame = PipeTestClient::Frame;
    // Called on the pipe's reading thread for each frame as it arrives.
    using Listener = std::function<void(const LaunchedPc& pc, const Frame& frame)>;

    LaunchedPc(std::string name, std::filesystem::path dir, std::string network_namespace,
               std::filesystem::path bluetooth_air);
    ~LaunchedPc();
    LaunchedPc(const LaunchedPc&) = delete;
    LaunchedPc& operator=(const LaunchedPc&) = delete;

    const std::string& name() const { return name_; }
    const platform::Root& root() const { return root_; }
    void setListener(Listener listener) { listener_ = std::move(listener); }

    // Starts the launcher; true once the engine program's pipe took the hello.
    bool start();
    // Ctrl-C to the launcher, which ends the engine program; the launcher's exit code.
    std::optional<int> stop();
    // The engine program dies as in a crash, and its launcher ends with it.
    void kill();

    // One frame as the desktop program writes it; false while no pipe is connected.
    bool send(std::uint8_t code, std::uint8_t parameter, const core::Bytes& payload = {});
    // Every frame received so far, in order; frameCount() is where the next one will stand.
    std::vector<Frame> frames() const;
    std::size_t frameCount() const;
    // The index of the first frame from `from` on that passes the check, waiting for it to come;
    // nothing when none has come in time.
    std::optional<std::size_t> waitForFrame(std::size_t from, const std::function<bool(const Frame&)>& check,
                                            std::chrono::milliseconds timeout) const;

    // One velmar-sim line to a simulated driver or stand-in of the running engine program: the
    // answer after "ok", or nothing on an error.
    std::optional<std::string> driver(const std::string& stand_in, const std::string& line) const;
    std::string log() const;

private:
    void readPipe();
    bool connectPipe();
    std::shared_ptr<PipeTestClient> pipe() const;
    void stopReading();

    std::string name_;
    platform::Root root_;
    std::string namespace_;
    std::filesystem::path air_;
    std::filesystem::path log_;
    Listener listener_;
    std::unique_ptr<ChildProcess> launcher_;
    std::thread reader_;
    std::atomic<bool> reading_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::shared_ptr<PipeTestClient> pipe_;
    std::vector<Frame> frames_;
};

}  // namespace tests
