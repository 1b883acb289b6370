#include "platform/sim/hid_profile_simulator.hpp"

#include "core/filter_driver_buffers.hpp"
#include "core/filter_driver_codes.hpp"
#include "platform/event_handle.hpp"
#include "platform/sim/world_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace platform::sim {
namespace {

constexpr std::size_t kMessagesKept = 4096;

SimulatedDriver::Outcome notConnected() { return {std::make_error_code(std::errc::not_connected), 0}; }

void keep(std::vector<core::Bytes>& log, core::ByteView message) {
    if (log.size() == kMessagesKept) log.erase(log.begin());
    log.emplace_back(message.begin(), message.end());
}

std::string hexText(core::ByteView bytes) {
    std::string out;
    for (const auto byte : bytes) out += fmt::format("{:02X}", byte);
    return out;
}

std::optional<core::Bytes> parseHex(const std::string& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    core::Bytes out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto digits = text.substr(i, 2);
        if (!std::isxdigit(static_cast<unsigned char>(digits[0])) || !std::isxdigit(static_cast<unsigned char>(digits[1])))
            return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
    }
    return out;
}

}  // namespace

HidProfileSimulator::HidProfileSimulator(int member)
    : SimulatedDriver("hidprofile" + std::to_string(member)), member_(member) {}

std::string HidProfileSimulator::devicePath(int member) {
    return fmt::format("\\\\?\\BTHENUM#VelmarHidProfile#{}#{}", member, core::kHidProfileInterfaceClass);
}

bool HidProfileSimulator::hostConnects(std::uint64_t address) {
    std::lock_guard lock(mutex_);
    if (!settings_.listening) return false;
    settings_.control_host = address;
    note(fmt::format("host connect control {:012X}", address));
    channelUp(true);
    // A host that pairs with a keyboard settles the protocol and the idle rate on the control
    // channel before it opens the interrupt channel.
    if (host_model_) {
        for (const core::Bytes& transaction : {core::Bytes{0x60}, core::Bytes{0x71}, core::Bytes{0x90, 0x00}})
            fromHost(true, transaction);
    }
    settings_.interrupt_host = address;
    note(fmt::format("host connect interrupt {:012X}", address));
    channelUp(false);
    return true;
}

void HidProfileSimulator::hostDisconnects() {
    std::lock_guard lock(mutex_);
    dropChannels();
}

void HidProfileSimulator::dropHost(std::uint64_t address) {
    std::lock_guard lock(mutex_);
    if (address != 0 && (address == settings_.control_host || address == settings_.interrupt_host)) dropChannels();
}

void HidProfileSimulator::hostSendsControl(core::ByteView message) {
    std::lock_guard lock(mutex_);
    fromHost(true, message);
}

void HidProfileSimulator::hostSendsInterrupt(core::ByteView message) {
    std::lock_guard lock(mutex_);
    fromHost(false, message);
}

void HidProfileSimulator::fromHost(bool control, core::ByteView message) {
    if ((control ? settings_.control_host : settings_.interrupt_host) == 0) return;
    note(fmt::format("host {} {}", control ? "control" : "interrupt", hexText(message)));
    auto& inbox = control ? control_inbox_ : interrupt_inbox_;
    auto& reads = control ? control_reads_ : interrupt_reads_;
    inbox.emplace_back(message.begin(), message.end());
    if (auto read = takeLive(reads)) complete(read, deliver(read, inbox));
}

void HidProfileSimulator::note(std::string line) {
    if (log_.size() == kMessagesKept) log_.erase(log_.begin());
    WorldLog::instance().note(fmt::format("hid{} {}", member_, line));
    log_.push_back(std::move(line));
}

void HidProfileSimulator::hostSeesReport(core::ByteView report) {
    // A keyboard report (A1 01 modifiers reserved keys...) with Caps Lock newly down toggles the
    // host's Caps Lock, which it reports back as its LED output report.
    if (!host_model_ || report.size() != 10 || report[0] != 0xA1 || report[1] != 0x01) return;
    const bool caps = std::find(report.begin() + 4, report.end(), 0x39) != report.end();
    if (caps && !host_caps_held_) {
        host_leds_ ^= 0x02;
        const std::array<std::uint8_t, 3> leds{0xA2, 0x01, host_leds_};
        fromHost(false, leds);
    }
    host_caps_held_ = caps;
}

SimulatedDriver::Outcome HidProfileSimulator::acceptReport(const RequestPtr& write) {
    keep(reports_written_, write->input);
    note("device report " + hexText(write->input));
    hostSeesReport(write->input);
    return Outcome{{}, write->input.size()};
}

void HidProfileSimulator::setHostStalled(bool stalled) {
    std::lock_guard lock(mutex_);
    host_stalled_ = stalled;
    if (stalled) return;
    while (auto write = takeLive(stalled_writes_)) complete(write, acceptReport(write));
}

void HidProfileSimulator::setHostModel(bool on) {
    std::lock_guard lock(mutex_);
    host_model_ = on;
}

void HidProfileSimulator::setHostLeds(std::uint8_t leds) {
    std::lock_guard lock(mutex_);
    host_leds_ = leds;
}

std::vector<std::string> HidProfileSimulator::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

void HidProfileSimulator::setReachable(std::uint64_t address, bool reachable) {
    std::lock_guard lock(mutex_);
    if (reachable) unreachable_.erase(address);
    else unreachable_.insert(address);
}

HidProfileSimulator::Settings HidProfileSimulator::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

std::vector<core::Bytes> HidProfileSimulator::controlWritten() const {
    std::lock_guard lock(mutex_);
    return control_written_;
}

std::vector<core::Bytes> HidProfileSimulator::reportsWritten() const {
    std::lock_guard lock(mutex_);
    return reports_written_;
}

SimulatedDriver::Outcome HidProfileSimulator::deliver(const RequestPtr& read, std::deque<core::Bytes>& inbox) {
    const core::Bytes message = std::move(inbox.front());
    inbox.pop_front();
    // A message longer than the buffer is cut, as a datagram read is.
    const std::size_t n = std::min(message.size(), read->output.size());
    std::copy_n(message.begin(), n, read->output.begin());
    return {{}, n};
}

void HidProfileSimulator::channelUp(bool control) {
    const auto& event = control ? control_event_ : interrupt_event_;
    if (event) event->set();
}

void HidProfileSimulator::dropChannels() {
    if (settings_.control_host != 0 || settings_.interrupt_host != 0) note("channels down");
    host_caps_held_ = false;
    settings_.control_host = settings_.interrupt_host = 0;
    control_inbox_.clear();
    interrupt_inbox_.clear();
    while (auto read = takeLive(control_reads_)) complete(read, notConnected());
    while (auto read = takeLive(interrupt_reads_)) complete(read, notConnected());
}

std::optional<SimulatedDriver::Outcome> HidProfileSimulator::dispatch(const RequestPtr& request) {
    switch (request->kind) {
        case Kind::read:
            if (settings_.interrupt_host == 0) return notConnected();
            if (!interrupt_inbox_.empty()) return deliver(request, interrupt_inbox_);
            keepPending(interrupt_reads_, request);
            return std::nullopt;
        case Kind::write:
            if (settings_.interrupt_host == 0) return notConnected();
            if (host_stalled_) {
                keepPending(stalled_writes_, request);
                return std::nullopt;
            }
            return acceptReport(request);
        case Kind::ioctl:
            return dispatchIoctl(request);
    }
    return Outcome{std::make_error_code(std::errc::function_not_supported), 0};
}

std::optional<SimulatedDriver::Outcome> HidProfileSimulator::dispatchIoctl(const RequestPtr& request) {
    const core::ByteView in = request->input;
    switch (request->code) {
        case core::IOCTL_HIDPROFILE_SET_EVENTS: {
            auto pair = core::parseHidProfileChannelPair(in);
            if (!pair) return SimulatedDriver::invalidParameter();
            auto control = EventHandle::resolve(pair->control);
            auto interrupt = EventHandle::resolve(pair->interrupt);
            if (!control || !interrupt) return Outcome{std::make_error_code(std::errc::bad_file_descriptor), 0};
            control_event_ = std::move(control);
            interrupt_event_ = std::move(interrupt);
            settings_.events_set = true;
            note("device set events");
            return Outcome{};
        }
        case core::IOCTL_HIDPROFILE_SET_CONTROL_PSM:
        case core::IOCTL_HIDPROFILE_SET_INTERRUPT_PSM:
            if (in.size() < 2) return SimulatedDriver::invalidParameter();
            (request->code == core::IOCTL_HIDPROFILE_SET_CONTROL_PSM ? settings_.control_psm
                                                                     : settings_.interrupt_psm) = core::loadLe16(in.data());
            return Outcome{};
        case core::IOCTL_HIDPROFILE_LISTEN:
        case core::IOCTL_HIDPROFILE_STOP_LISTEN:
            settings_.listening = request->code == core::IOCTL_HIDPROFILE_LISTEN;
            return Outcome{};
        case core::IOCTL_HIDPROFILE_GET_HOSTS: {
            if (request->output.size() < core::HidProfileChannelPair::kSize) return SimulatedDriver::invalidParameter();
            const auto bytes = core::serialize(core::HidProfileChannelPair{settings_.control_host, settings_.interrupt_host});
            std::copy(bytes.begin(), bytes.end(), request->output.begin());
            return Outcome{{}, bytes.size()};
        }
        case core::IOCTL_HIDPROFILE_CONFIGURE:
        case core::IOCTL_HIDPROFILE_UNCONFIGURE: {
            // Only member 0 takes the emulation's configuration.
            if (member_ != 0) return Outcome{std::make_error_code(std::errc::function_not_supported), 0};
            if (request->code == core::IOCTL_HIDPROFILE_UNCONFIGURE) {
                settings_.configuration.reset();
                WorldLog::instance().note(fmt::format("hid{} unconfigure", member_));
                return Outcome{};
            }
            auto block = core::parseHidProfileConfigBlock(in);
            if (!block) return SimulatedDriver::invalidParameter();
            settings_.configuration = *block;
            WorldLog::instance().note(fmt::format("hid{} configure {} bytes", member_, in.size()));
            return Outcome{};
        }
        case core::IOCTL_HIDPROFILE_CONNECT_CONTROL:
        case core::IOCTL_HIDPROFILE_CONNECT_INTERRUPT: {
            if (in.size() < core::kDriverHandleSize) return SimulatedDriver::invalidParameter();
            const std::uint64_t address = core::loadLe64(in.data());
            if (address == 0) return SimulatedDriver::invalidParameter();
            if (unreachable_.contains(address)) return Outcome{std::make_error_code(std::errc::host_unreachable), 0};
            const bool control = request->code == core::IOCTL_HIDPROFILE_CONNECT_CONTROL;
            // The interrupt channel follows the control channel to the same host.
            if (!control && settings_.control_host != address) return notConnected();
            (control ? settings_.control_host : settings_.interrupt_host) = address;
            note(fmt::format("device connect {} {:012X}", control ? "control" : "interrupt", address));
            channelUp(control);
            // A host asks a device that has just connected which protocol it speaks.
            if (!control && host_model_) {
                const std::array<std::uint8_t, 1> get_protocol{0x60};
                fromHost(true, get_protocol);
            }
            return Outcome{};
        }
        case core::IOCTL_HIDPROFILE_DISCONNECT_CONTROL:
            note("device disconnect control");
            dropChannels();
            return Outcome{};
        case core::IOCTL_HIDPROFILE_DISCONNECT_INTERRUPT:
            note("device disconnect interrupt");
            settings_.interrupt_host = 0;
            interrupt_inbox_.clear();
            while (auto read = takeLive(interrupt_reads_)) complete(read, notConnected());
            return Outcome{};
        case core::IOCTL_HIDPROFILE_READ_CONTROL:
            if (request->output.empty()) return SimulatedDriver::invalidParameter();
            if (settings_.control_host == 0) return notConnected();
            if (!control_inbox_.empty()) return deliver(request, control_inbox_);
            keepPending(control_reads_, request);
            return std::nullopt;
        case core::IOCTL_HIDPROFILE_WRITE_CONTROL:
            if (settings_.control_host == 0) return notConnected();
            keep(control_written_, in);
            note("device control " + hexText(in));
            return Outcome{};
        case core::IOCTL_BTH_DISCONNECT_DEVICE: {
            if (in.size() < core::kDriverHandleSize) return SimulatedDriver::invalidParameter();
            const std::uint64_t address = core::loadLe64(in.data());
            note(fmt::format("device disconnect device {:012X}", address));
            if (address != 0 && (address == settings_.control_host || address == settings_.interrupt_host))
                dropChannels();
            return Outcome{};
        }
        default:
            return Outcome{std::make_error_code(std::errc::function_not_supported), 0};
    }
}

std::string HidProfileSimulator::command(const std::vector<std::string>& words) {
    if (words.empty()) return simReplyError("missing hid command");
    const std::string& verb = words[0];
    auto address = [&]() -> std::optional<std::uint64_t> {
        if (words.size() != 2 || words[1].size() != 12) return std::nullopt;
        auto bytes = parseHex(words[1]);
        if (!bytes) return std::nullopt;
        std::uint64_t value = 0;
        for (const auto byte : *bytes) value = (value << 8) | byte;
        return value;
    };
    if (verb == "connect") {
        auto host = address();
        if (!host) return simReplyError("connect takes a 12-digit address");
        return hostConnects(*host) ? simReplyOk() : simReplyError("not listening");
    }
    if (verb == "unreachable" || verb == "reachable") {
        auto host = address();
        if (!host) return simReplyError(verb + " takes a 12-digit address");
        setReachable(*host, verb == "reachable");
        return simReplyOk();
    }
    if (verb == "disconnect" && words.size() == 1) {
        hostDisconnects();
        return simReplyOk();
    }
    if ((verb == "control" || verb == "interrupt") && words.size() == 2) {
        auto message = parseHex(words[1]);
        if (!message || message->empty()) return simReplyError(verb + " takes hex bytes");
        if (verb == "control") hostSendsControl(*message);
        else hostSendsInterrupt(*message);
        return simReplyOk();
    }
    if ((verb == "written" || verb == "reports") && words.size() == 1) {
        std::string body;
        for (const auto& message : verb == "written" ? controlWritten() : reportsWritten()) body += hexText(message) + "\n";
        return simReplyOk(body);
    }
    if ((verb == "host") && words.size() == 2 && (words[1] == "on" || words[1] == "off")) {
        setHostModel(words[1] == "on");
        return simReplyOk();
    }
    if (verb == "log" && words.size() == 1) {
        std::string body;
        for (const auto& line : log()) body += line + "\n";
        return simReplyOk(body);
    }
    if (verb == "state" && words.size() == 1) {
        const auto s = settings();
        return simReplyOk(fmt::format(
            "member={}\nevents={}\ncontrol_psm={:#06x}\ninterrupt_psm={:#06x}\nlistening={}\nconfigured={}\n"
            "control_host={:012X}\ninterrupt_host={:012X}\nhandles={}\n",
            member_, s.events_set ? 1 : 0, s.control_psm, s.interrupt_psm, s.listening ? 1 : 0,
            s.configuration ? 1 : 0, s.control_host, s.interrupt_host, openHandles()));
    }
    return simReplyError("unknown hid command " + verb);
}

}  // namespace platform::sim
