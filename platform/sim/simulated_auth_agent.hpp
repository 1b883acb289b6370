#pragma once

#include "platform/bluetooth_authentication.hpp"
#include "platform/root.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace platform::sim {

// The pairing requests of the simulated world that wait for their answer: each holds the
// connection of the device (velmar-sim playing a phone) that asked. Any thread may call.
class PendingAuthRequests {
public:
    PendingAuthRequests() = default;
    ~PendingAuthRequests();
    PendingAuthRequests(const PendingAuthRequests&) = delete;
    PendingAuthRequests& operator=(const PendingAuthRequests&) = delete;

    // A new request of a device replaces (and refuses) its older one.
    void add(const BluetoothAuthRequest& request, int connection);
    // Sends the answer to the device that asked and forgets the request; the request as it was
    // asked, or nothing when none of that device waits. `before_reply` runs first, so what it
    // does (the pairing) is done once the device reads its answer.
    std::optional<BluetoothAuthRequest> answer(const BluetoothAuthResponse& response,
                                               const std::function<void(const BluetoothAuthRequest&)>& before_reply = {});

private:
    struct Waiting {
        BluetoothAuthRequest request;
        int connection;
    };
    std::mutex mutex_;
    std::map<core::RadioAddress, Waiting> waiting_;
};

// The stack's side of the simulated world's pairing requests: a Unix socket at run/bluetooth/auth
// that devices connect to with one request each, and a thread that takes them and calls the
// registered callback. One registration per world; it ends with this object.
class SimulatedAuthAgent final : public BluetoothAuthRegistration {
public:
    static core::Result<std::unique_ptr<SimulatedAuthAgent>> start(const Root& root, BluetoothAuthCallback callback,
                                                                   std::shared_ptr<PendingAuthRequests> pending);
    ~SimulatedAuthAgent() override;
    SimulatedAuthAgent(const SimulatedAuthAgent&) = delete;
    SimulatedAuthAgent& operator=(const SimulatedAuthAgent&) = delete;

private:
    SimulatedAuthAgent(std::filesystem::path path, int listener, int wake, BluetoothAuthCallback callback,
                       std::shared_ptr<PendingAuthRequests> pending);
    void run();
    void take(int connection);

    std::filesystem::path path_;
    int listener_;
    int wake_;
    BluetoothAuthCallback callback_;
    std::shared_ptr<PendingAuthRequests> pending_;
    std::thread thread_;
};

std::filesystem::path authAgentPath(const Root& root);

// The device's side: asks the world's registered callback and waits for the answer.
// connection_refused while no callback is registered, timed_out when no answer comes in time.
core::Result<BluetoothAuthResponse> askForAuthentication(const Root& root, const BluetoothAuthRequest& request,
                                                         std::chrono::milliseconds timeout);

}  // namespace platform::sim
