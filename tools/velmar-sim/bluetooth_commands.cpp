// velmar-sim bt: the simulated Bluetooth world of an instance (files below run/bluetooth and the
// stack's registry keys), changed while the engine runs.
#include "platform/sim/simulated_bluetooth.hpp"
#include "tools/velmar-sim/sim_command.hpp"

#include <chrono>
#include <cstdio>
#include <optional>

namespace velmar_sim {
namespace {

int fail(const core::Error& error) {
    std::fprintf(stderr, "velmar-sim: %s\n", error.message().c_str());
    return 1;
}

// How long a phone waits for the person at the PC to answer.
constexpr std::chrono::seconds kAskTime{120};

std::optional<std::uint32_t> parseNumber(const std::string& text) {
    try {
        std::size_t used = 0;
        const auto value = std::stoul(text, &used, 0);
        if (used != text.size() || value > 0xFFFFFFFFul) return std::nullopt;
        return static_cast<std::uint32_t>(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int usageError(const char* text) {
    std::fprintf(stderr, "velmar-sim: %s\n", text);
    return 2;
}

// Options after the fixed words: --name TEXT, --class NUMBER, --service GUID (repeatable), --connected.
bool readOptions(const Args& args, std::size_t from, platform::BluetoothDeviceInfo& device) {
    for (std::size_t i = from; i < args.size(); ++i) {
        if (args[i] == "--connected") {
            device.connected = true;
            continue;
        }
        if (i + 1 >= args.size()) return false;
        const std::string& value = args[++i];
        if (args[i - 1] == "--name") device.name = value;
        else if (args[i - 1] == "--service") device.service_classes.push_back(value);
        else if (args[i - 1] == "--class") {
            try {
                device.class_of_device = static_cast<std::uint32_t>(std::stoul(value, nullptr, 0));
            } catch (const std::exception&) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

int run(const Args& args, const platform::Root& root) {
    if (args.empty()) return 2;
    platform::sim::SimulatedBluetooth world(root);
    const std::string& verb = args[0];
    if (verb == "radio" && args.size() >= 2) {
        if (args[1] == "none") {
            auto done = world.setRadio(std::nullopt);
            return done ? 0 : fail(done.error());
        }
        auto address = platform::parseBluetoothAddress(args[1]);
        platform::BluetoothDeviceInfo options;
        options.name = "VELMAR-SIM";
        options.class_of_device = 0x1C010C;  // a laptop computer with networking and audio
        if (!address || !readOptions(args, 2, options)) return usageError("bt radio ADDR|none [--name N] [--class C]");
        auto done = world.setRadio(platform::BluetoothRadio{*address, options.name, options.class_of_device});
        return done ? 0 : fail(done.error());
    }
    if (verb == "pair" && args.size() >= 3) {
        platform::BluetoothDeviceInfo device;
        auto address = platform::parseBluetoothAddress(args[1]);
        device.name = args[2];
        device.class_of_device = platform::sim::SimulatedBluetooth::kSmartphoneClass;
        if (!address || !readOptions(args, 3, device))
            return usageError("bt pair ADDR NAME [--class C] [--service GUID]... [--connected]");
        device.address = *address;
        auto done = world.pair(device);
        return done ? 0 : fail(done.error());
    }
    if (verb == "unpair" && args.size() == 2) {
        auto address = platform::parseBluetoothAddress(args[1]);
        if (!address) return usageError("bt unpair ADDR");
        auto done = world.removeDevice(*address);
        return done ? 0 : fail(done.error());
    }
    if (verb == "connected" && args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
        auto address = platform::parseBluetoothAddress(args[1]);
        if (!address) return usageError("bt connected ADDR on|off");
        auto done = world.setConnected(*address, args[2] == "on");
        return done ? 0 : fail(done.error());
    }
    if (verb == "connectable" && args.size() == 2 && (args[1] == "on" || args[1] == "off")) {
        auto done = world.enableIncomingConnections(args[1] == "on");
        return done ? 0 : fail(done.error());
    }
    if (verb == "services" && args.size() >= 2) {
        auto address = platform::parseBluetoothAddress(args[1]);
        if (!address) return usageError("bt services ADDR [GUID]...");
        auto done = world.setDeviceServices(*address, Args(args.begin() + 2, args.end()));
        return done ? 0 : fail(done.error());
    }
    if (verb == "ask" && args.size() >= 4) {
        // A phone pairing: asks the registered callback and waits for the answer.
        auto address = platform::parseBluetoothAddress(args[1]);
        const auto method = parseNumber(args[3]);
        const auto number = args.size() >= 5 ? parseNumber(args[4]) : std::optional<std::uint32_t>(0);
        if (!address || !method || !number || args.size() > 5)
            return usageError("bt ask ADDR NAME METHOD [NUMBER]");
        auto answer = platform::sim::askForAuthentication(root, {*address, args[2], *method, *number}, kAskTime);
        if (!answer) return fail(answer.error());
        std::string pin;
        for (std::size_t i = 0; i < answer->data[platform::BluetoothAuthResponse::kPinSize] &&
                                i < platform::BluetoothAuthResponse::kPinSize; ++i)
            pin += static_cast<char>(answer->data[i]);
        std::printf("answer method=%u negative=%u number=%u pin=%s\n", answer->method, answer->negative,
                    answer->number(), pin.c_str());
        return answer->negative == 0 ? 0 : 1;
    }
    if (verb == "list" && args.size() == 1) {
        for (const auto& radio : world.radios())
            std::printf("radio %s class=0x%06X discoverable=%d connectable=%d %s\n",
                        core::addressHex(radio.address, true).c_str(), radio.class_of_device,
                        world.discoverable() ? 1 : 0, world.connectable() ? 1 : 0, radio.name.c_str());
        for (const auto& device : world.devices()) {
            std::string services;
            for (const auto& service : device.service_classes) services += " " + service;
            std::printf("device %s class=0x%06X connected=%d %s%s\n", core::addressHex(device.address, true).c_str(),
                        device.class_of_device, device.connected ? 1 : 0, device.name.c_str(), services.c_str());
        }
        for (const auto& record : world.serviceRecords())
            std::printf("record %s channel=%u %s %s\n", core::addressHex(record.address, true).c_str(), record.channel,
                        record.service_class.c_str(), record.instance_name.c_str());
        return 0;
    }
    return 2;
}

const SimCommandRegistration registration(
    {"bt",
     "  bt radio 112233445566|none [--name N] [--class C]   the local radio in or out\n"
     "  bt pair ADDR NAME [--class C] [--service GUID]... [--connected]\n"
     "  bt unpair ADDR | bt connected ADDR on|off | bt list\n"
     "  bt connectable on|off   incoming connections to the radio\n"
     "  bt services ADDR [GUID]...   the service classes a paired device offers from now on\n"
     "  bt ask ADDR NAME METHOD [NUMBER]   a phone's pairing request (method 1 PIN, 3 comparison,\n"
     "      4 passkey shown, 5 passkey typed); prints the answer, exit 0 when accepted, 1 refused",
     run});

}  // namespace
}  // namespace velmar_sim
