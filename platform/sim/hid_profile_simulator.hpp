#pragma once

#include "core/bytes.hpp"
#include "core/hid_profile_config_block.hpp"
#include "platform/event.hpp"
#include "platform/sim/simulated_driver.hpp"

#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::sim {

// Stand-in for one instance (member) of the Bluetooth HID profile driver, with the host on the
// other end of its two channels scripted: a host connects while the instance listens, or the
// instance connects out to a reachable host; each channel coming up signals its event. Control
// messages and interrupt reports written to the host are kept; messages from the host wait for
// IOCTL_HIDPROFILE_READ_CONTROL and ReadFile. A channel going down fails the reads pending on it.
// With the host model on, the host behaves as a HID host does once the device has connected both
// channels: it asks for the protocol, and it answers a Caps Lock press in a keyboard report by
// toggling its Caps Lock LED and sending its LED output report. Every step on either side is
// kept in a log.
class HidProfileSimulator final : public SimulatedDriver {
public:
    struct Settings {
        bool events_set = false;
        std::uint16_t control_psm = 0;
        std::uint16_t interrupt_psm = 0;
        bool listening = false;
        std::optional<core::HidProfileConfigBlock> configuration;
        std::uint64_t control_host = 0;    // 0: channel down
        std::uint64_t interrupt_host = 0;
    };

    explicit HidProfileSimulator(int member);

    // The interface path of a member.
    static std::string devicePath(int member);
    int member() const { return member_; }

    // A host opens both channels, the control channel first; false unless the instance listens.
    // With the host model on, the host pairs as a phone does: between the two channels it asks
    // for the protocol, sets the report protocol and sets the idle rate.
    bool hostConnects(std::uint64_t address);
    // The host drops both channels.
    void hostDisconnects();
    // The stack drops a device: the channels go down when it is the host.
    void dropHost(std::uint64_t address);
    void hostSendsControl(core::ByteView message);
    void hostSendsInterrupt(core::ByteView message);
    // Outgoing connects to an unreachable host fail.
    void setReachable(std::uint64_t address, bool reachable);
    void setHostModel(bool on);
    // A stalled host takes no interrupt reports: writes stay pending until it goes on (they then
    // complete in order) or the device cancels them.
    void setHostStalled(bool stalled);
    // The host's LED byte (bit 0 Num Lock, 1 Caps Lock, 2 Scroll Lock) before it reports a change.
    void setHostLeds(std::uint8_t leds);

    // One line per step: "device connect control 112233445566", "host control 60",
    // "device control A001", "device report A101...", "host interrupt A20102", ...
    std::vector<std::string> log() const;
    Settings settings() const;
    std::vector<core::Bytes> controlWritten() const;
    std::vector<core::Bytes> reportsWritten() const;

private:
    std::optional<Outcome> dispatch(const RequestPtr& request) override;
    std::string command(const std::vector<std::string>& words) override;
    std::optional<Outcome> dispatchIoctl(const RequestPtr& request);
    // Hands the oldest waiting message to a read.
    static Outcome deliver(const RequestPtr& read, std::deque<core::Bytes>& inbox);
    void channelUp(bool control);
    void dropChannels();
    // mutex_ held.
    void fromHost(bool control, core::ByteView message);
    void note(std::string line);
    void hostSeesReport(core::ByteView report);
    Outcome acceptReport(const RequestPtr& write);

    int member_;
    Settings settings_;
    std::shared_ptr<Event> control_event_;
    std::shared_ptr<Event> interrupt_event_;
    std::set<std::uint64_t> unreachable_;
    std::deque<core::Bytes> control_inbox_;
    std::deque<core::Bytes> interrupt_inbox_;
    std::deque<RequestPtr> control_reads_;
    std::deque<RequestPtr> interrupt_reads_;
    std::vector<core::Bytes> control_written_;
    std::vector<core::Bytes> reports_written_;
    bool host_model_ = false;
    bool host_stalled_ = false;
    std::deque<RequestPtr> stalled_writes_;
    std::uint8_t host_leds_ = 0;
    bool host_caps_held_ = false;
    std::vector<std::string> log_;
};

}  // namespace platform::sim
