#include "platform/sim/usb_filter_simulator.hpp"

#include "core/filter_driver_codes.hpp"
#include "platform/sim/world_log.hpp"

#include <fmt/format.h>

namespace platform::sim {
namespace {

constexpr std::uint32_t kChannels = 4;
constexpr std::size_t kLinesKept = 4096;


const char* flowName(UsbFilterSimulator::ChannelFlow flow) {
    switch (flow) {
        case UsbFilterSimulator::ChannelFlow::idle: return "idle";
        case UsbFilterSimulator::ChannelFlow::active: return "active";
        default: return "-";
    }
}

}  // namespace

UsbFilterSimulator::UsbFilterSimulator() : SimulatedDriver("DrqVelmarUsbFilter") {}

UsbFilterSimulator::Settings UsbFilterSimulator::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

std::vector<std::string> UsbFilterSimulator::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::optional<SimulatedDriver::Outcome> UsbFilterSimulator::dispatch(const RequestPtr& request) {
    if (request->kind != Kind::ioctl) return Outcome{std::make_error_code(std::errc::function_not_supported), 0};
    const core::ByteView in = request->input;
    switch (request->code) {
        case core::IOCTL_USBFILTER_SET_PAIRING: {
            auto pairing = core::parseUsbFilterClassSetting(in);
            if (!pairing) return SimulatedDriver::invalidParameter();
            settings_.pairing = *pairing;
            note(fmt::format("pairing {:#08x} {:#06x} {:#06x}", pairing->class_of_device, pairing->control_psm,
                             pairing->interrupt_psm));
            return Outcome{};
        }
        case core::IOCTL_USBFILTER_SET_CLASS: {
            auto setting = core::parseUsbFilterClassSetting(in);
            if (!setting) return SimulatedDriver::invalidParameter();
            settings_.class_of_device = setting->class_of_device;
            note(fmt::format("class {:#08x}", setting->class_of_device));
            return Outcome{};
        }
        case core::IOCTL_USBFILTER_SET_DEVICES: {
            auto table = core::parseUsbFilterDeviceTable(in);
            if (!table) return SimulatedDriver::invalidParameter();
            settings_.devices = *table;
            std::string listed;
            for (const auto address : table->addresses)
                if (address != 0) listed += fmt::format("{}{:012X}", listed.empty() ? "" : ",", address);
            WorldLog::instance().note("usb devices " + (listed.empty() ? std::string("none") : listed));
            return Outcome{};
        }
        case core::IOCTL_USBFILTER_BIND_CHANNEL: {
            auto binding = core::parseUsbFilterChannelBinding(in);
            if (!binding || binding->channel >= kChannels) return SimulatedDriver::invalidParameter();
            settings_.bindings[binding->channel] = binding->address;
            return Outcome{};
        }
        case core::IOCTL_USBFILTER_CHANNEL_IDLE:
        case core::IOCTL_USBFILTER_CHANNEL_ACTIVE: {
            if (in.size() < 4) return SimulatedDriver::invalidParameter();
            const std::uint32_t channel = core::loadLe32(in.data());
            if (channel >= kChannels) return SimulatedDriver::invalidParameter();
            settings_.flows[channel] =
                request->code == core::IOCTL_USBFILTER_CHANNEL_IDLE ? ChannelFlow::idle : ChannelFlow::active;
            return Outcome{};
        }
        case core::IOCTL_USBFILTER_PING:
            ++settings_.pings;
            return Outcome{};
        default:
            return Outcome{std::make_error_code(std::errc::function_not_supported), 0};
    }
}

void UsbFilterSimulator::note(std::string line) {
    if (log_.size() == kLinesKept) log_.erase(log_.begin());
    WorldLog::instance().note("usb " + line);
    log_.push_back(std::move(line));
}

std::string UsbFilterSimulator::command(const std::vector<std::string>& words) {
    if (words.size() == 1 && words[0] == "log") {
        std::string body;
        for (const auto& line : log()) body += line + "\n";
        return simReplyOk(body);
    }
    if (words.size() != 1 || words[0] != "state") return simReplyError("unknown usb command");
    const auto s = settings();
    std::string body;
    if (s.pairing)
        body += fmt::format("pairing={:#08x},{:#06x},{:#06x}\n", s.pairing->class_of_device, s.pairing->control_psm,
                            s.pairing->interrupt_psm);
    else
        body += "pairing=none\n";
    body += s.class_of_device ? fmt::format("class={:#08x}\n", *s.class_of_device) : "class=none\n";
    body += "devices=";
    for (std::size_t i = 0; i < s.devices.addresses.size(); ++i)
        body += fmt::format("{}{:012X}", i == 0 ? "" : ",", s.devices.addresses[i]);
    body += "\n";
    for (std::size_t i = 0; i < kChannels; ++i)
        body += fmt::format("channel{}={:012X} {}\n", i, s.bindings[i], flowName(s.flows[i]));
    body += fmt::format("pings={}\nhandles={}\n", s.pings, openHandles());
    return simReplyOk(body);
}

}  // namespace platform::sim
