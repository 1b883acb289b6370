#pragma once

#include "core/bytes.hpp"
#include "core/device.hpp"
#include "platform/event.hpp"
#include "platform/root.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/peer_seed.hpp"
#include "tests/support/pipe_test_client.hpp"
#include "tests/support/temp_dir.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tests {

// One PC of this machine: a root of its own, the VelmarUniverse worker started on it as its
// launcher starts it (holding the exit and control events), and the desktop program's end of its
// service pipe, through which every device state and target change it reports is seen.
class UniversePc {
public:
    explicit UniversePc(std::string name);
    ~UniversePc();
    UniversePc(const UniversePc&) = delete;
    UniversePc& operator=(const UniversePc&) = delete;

    const platform::Root& root() const { return root_; }
    // Later starts run the worker in this network namespace (tests::VethPair).
    void setNetworkNamespace(std::string ns) { namespace_ = std::move(ns); }
    // Later starts share the Bluetooth world of this folder (its RFCOMM channels and service
    // records) with every program started on it.
    void setBluetoothAir(std::filesystem::path air) { air_ = std::move(air); }
    // Later starts give the worker this environment entry ("NAME=value") too.
    void addEnvironment(std::string entry) { environment_.push_back(std::move(entry)); }

    // Starts the worker and says hello on its pipe; false when no pipe is served in time.
    bool start();
    // Ends the process at once, as a crash does: nothing of it says goodbye.
    void kill();
    // Sets the exit event and waits for the worker's exit code; nothing when it does not end.
    std::optional<int> stop();

    // Reads the pipe until a frame of this code passes the check; false when none comes in time.
    bool waitForEvent(std::uint8_t code, const std::function<bool(const PipeTestClient::Frame&)>& check,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // A device state of the slot with every one of the bits set (or, for `none`, with all clear).
    bool waitForDeviceState(std::uint8_t slot, std::uint8_t bits, bool none = false);
    void send(std::uint8_t code, std::uint8_t parameter, const core::Bytes& payload = {});
    // The desktop program goes away: its end of the pipe closes.
    void dropPipe() { pipe_.reset(); }

    // One velmar-sim line to a simulated driver of the running program ("DrqVelmarKbFilter",
    // "DrqVelmarMouFilter"...): the answer after "ok", or nothing on an error.
    std::optional<std::string> driver(const std::string& name, const std::string& line) const;
    // Waits until the driver's answer to the line holds the text.
    bool waitForDriverText(const std::string& name, const std::string& line, const std::string& text) const;
    // Whether a device answers the HID links of the report channels' HID profile members (all but
    // the pairing member 0); false when a member did not take the line in time.
    bool setHidHostReachable(const core::RadioAddress& device, bool reachable) const;

    std::string log() const;

private:
    std::shared_ptr<platform::Event> hold(const std::string& name);

    std::string name_;
    std::string namespace_;
    std::filesystem::path air_;
    std::vector<std::string> environment_;
    TempDir dir_;
    platform::Root root_{dir_.path()};
    std::shared_ptr<platform::Event> exit_, control_, twin_;
    std::unique_ptr<ChildProcess> process_;
    std::optional<PipeTestClient> pipe_;
};

// A server PC and its client PC as the address exchange leaves them: seeded on the two ends of a
// new veth pair (seedPeersOnVeth), each run in its end's namespace, both started. The pair must
// outlive the programs.
core::Result<std::unique_ptr<VethPair>> startLinkedOnVeth(UniversePc& server, UniversePc& client, PeerSeed& seed);

}  // namespace tests
