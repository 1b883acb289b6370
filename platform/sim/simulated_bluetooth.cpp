#include "platform/sim/simulated_bluetooth.hpp"

#include "core/filter_driver_buffers.hpp"
#include "core/filter_driver_codes.hpp"
#include "core/log.hpp"
#include "core/utf16.hpp"
#include "platform/driver_registry.hpp"
#include "platform/record_file.hpp"
#include "platform/rfcomm.hpp"
#include "platform/sim/hid_profile_simulator.hpp"
#include "platform/sim/world_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <tuple>


namespace platform::sim {
namespace {

constexpr const char* kKeysPath = "SYSTEM\\CurrentControlSet\\services\\BTHPORT\\Parameters\\Keys";
constexpr const char* kDevicesPath = "SYSTEM\\CurrentControlSet\\services\\BTHPORT\\Parameters\\Devices";
constexpr const char* kEnumPath = "SYSTEM\\CurrentControlSet\\services\\BthEnum\\Enum";
constexpr auto kMachine = Registry::Hive::localMachine;

std::uint32_t parseClass(const std::string& text) {
    try {
        return static_cast<std::uint32_t>(std::stoul(text, nullptr, 0)) & 0xFFFFFF;
    } catch (const std::exception&) {
        return 0;
    }
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string lowerHex(const core::RadioAddress& address) { return core::addressHex(address, false); }

bool offersClass(const std::vector<std::string>& classes, const std::string& service_class) {
    const auto wanted = upper(service_class);
    return std::any_of(classes.begin(), classes.end(), [&](const std::string& offered) { return upper(offered) == wanted; });
}

// A step of the stack that took effect goes into the world's sequence.
core::Result<void> noteBluetoothStep(core::Result<void> result, const std::string& step) {
    if (result) WorldLog::instance().note("bluetooth " + step);
    return result;
}

}  // namespace

std::shared_ptr<Bluetooth> SimulatedBluetooth::create(const Root& root) {
    core::log::info("bluetooth", "Bluetooth stack: simulated world in {}, driven by velmar-sim",
                    (root.runDir() / "bluetooth").string());
    return std::make_shared<SimulatedBluetooth>(root);
}

SimulatedBluetooth::SimulatedBluetooth(const Root& root) : SimulatedBluetooth(root, bluetoothAir(root)) {}

SimulatedBluetooth::SimulatedBluetooth(const Root& root, std::filesystem::path air)
    : root_(root), dir_(root.runDir() / "bluetooth"), air_(std::move(air)), registry_(root.registryDir()) {}

std::filesystem::path SimulatedBluetooth::devicePath(const core::RadioAddress& address) const {
    return dir_ / "devices" / core::addressHex(address, true);
}

std::vector<BluetoothRadio> SimulatedBluetooth::radios() const {
    const auto path = dir_ / "radio";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return {};
    const auto fields = RecordFile::read(path);
    auto address = parseBluetoothAddress(fields.get("address"));
    if (!address) {
        core::log::warn("bluetooth", "simulated radio file {} is damaged", path.string());
        return {};
    }
    return {BluetoothRadio{*address, fields.get("name"), parseClass(fields.get("class"))}};
}

std::optional<BluetoothDeviceInfo> SimulatedBluetooth::readDevice(const std::filesystem::path& path) const {
    auto address = parseBluetoothAddress(path.filename().string());
    std::error_code ec;
    if (!address || !std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    const auto fields = RecordFile::read(path);
    BluetoothDeviceInfo device;
    device.address = *address;
    device.name = fields.get("name");
    device.class_of_device = parseClass(fields.get("class"));
    device.connected = fields.get("connected") == "1";
    device.service_classes = fields.all("service");
    return device;
}

std::vector<BluetoothDeviceInfo> SimulatedBluetooth::devices() const {
    std::vector<BluetoothDeviceInfo> all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "devices", ec))
        if (auto device = readDevice(entry.path())) all.push_back(std::move(*device));
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
    return all;
}

std::optional<BluetoothDeviceInfo> SimulatedBluetooth::deviceInfo(const core::RadioAddress& address) const {
    return readDevice(devicePath(address));
}

std::filesystem::path SimulatedBluetooth::sdpCachePath(const core::RadioAddress& address) const {
    return dir_ / "sdp" / core::addressHex(address, true);
}

bool SimulatedBluetooth::sdpHasClass(const core::RadioAddress& address, const std::string& service_class,
                                     bool flush_cache) const {
    auto device = deviceInfo(address);
    if (!device) return false;
    std::lock_guard lock(mutex_);
    const auto cache = sdpCachePath(address);
    std::error_code ec;
    if (!flush_cache && std::filesystem::is_regular_file(cache, ec))
        return offersClass(RecordFile::read(cache).all("service"), service_class);
    RecordFile records;
    for (const auto& offered : device->service_classes) records.add("service", offered);
    // A cache that cannot be written only costs the next lookup its shortcut.
    if (auto written = records.write(cache); !written)
        core::log::warn("bluetooth", "SDP cache of {} not kept: {}", core::addressHex(address, true),
                        written.error().message());
    return offersClass(device->service_classes, service_class);
}

core::Result<void> SimulatedBluetooth::editDeviceRecord(const core::RadioAddress& address,
                                                        const std::function<void(RecordFile&)>& edit) {
    const auto path = devicePath(address);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return core::makeError(std::errc::no_such_device_or_address, "Bluetooth device " + core::addressHex(address, true));
    auto file = RecordFile::read(path);
    edit(file);
    return file.write(path);
}

core::Result<void> SimulatedBluetooth::setDeviceServices(const core::RadioAddress& address,
                                                         const std::vector<std::string>& classes) {
    if (!std::all_of(classes.begin(), classes.end(), [](const std::string& c) { return RecordFile::isPrintable(c); }))
        return core::makeError(std::errc::invalid_argument, "service class");
    std::lock_guard lock(mutex_);
    return editDeviceRecord(address, [&](RecordFile& file) {
        file.erase("service");
        for (const auto& offered : classes) file.add("service", offered);
    });
}

core::Result<void> SimulatedBluetooth::setServiceState(const core::RadioAddress& address,
                                                       const std::string& service_class, bool enabled) {
    if (service_class.empty() || !RecordFile::isPrintable(service_class))
        return core::makeError(std::errc::invalid_argument, "service class");
    std::lock_guard lock(mutex_);
    auto edited = editDeviceRecord(address, [&](RecordFile& file) {
        auto disabled = file.all("disabled");
        std::erase_if(disabled, [&](const std::string& listed) { return upper(listed) == upper(service_class); });
        if (!enabled) disabled.push_back(service_class);
        file.erase("disabled");
        for (const auto& listed : disabled) file.add("disabled", listed);
    });
    return noteBluetoothStep(std::move(edited), fmt::format("service {} of {} {}", service_class,
                                                            core::addressHex(address, true), enabled ? "on" : "off"));
}

std::vector<std::string> SimulatedBluetooth::disabledServices(const core::RadioAddress& address) const {
    return RecordFile::read(devicePath(address)).all("disabled");
}

core::Result<void> SimulatedBluetooth::setRadio(const std::optional<BluetoothRadio>& radio) {
    std::lock_guard lock(mutex_);
    auto enum_key = registry_.create(kMachine, kEnumPath);
    if (!enum_key) return enum_key.error();
    if (!radio) {
        std::error_code ec;
        std::filesystem::remove(dir_ / "radio", ec);
        if (ec) return core::Error{ec, "remove simulated radio"};
        (void)enum_key->deleteValue("0");
        (void)enum_key->setDword("NextInstance", 0);
        return enum_key->setDword("Count", 0);
    }
    if (!RecordFile::isPrintable(radio->name)) return core::makeError(std::errc::invalid_argument, "radio name");
    RecordFile file;
    file.add("address", core::addressHex(radio->address, true));
    file.add("name", radio->name);
    file.add("class", fmt::format("{:#08x}", radio->class_of_device));
    if (auto written = file.write(dir_ / "radio"); !written) return written;
    if (auto set = enum_key->setString("0", "BTH\\MS_BTHBRB\\" + upper(lowerHex(radio->address))); !set) return set;
    (void)enum_key->setDword("NextInstance", 1);
    return enum_key->setDword("Count", 1);
}

core::Result<void> SimulatedBluetooth::setConnected(const core::RadioAddress& address, bool connected) {
    std::lock_guard lock(mutex_);
    return editDeviceRecord(address, [&](RecordFile& file) { file.set("connected", connected ? "1" : "0"); });
}

core::Result<void> SimulatedBluetooth::disconnectDevice(const core::RadioAddress& address) {
    if (radios().empty()) return core::makeError(std::errc::no_such_device, "disconnect without a radio");
    // Asked for whether or not the device is connected: the request is the system's step.
    WorldLog::instance().note("bluetooth disconnect " + core::addressHex(address, true));
    // The HID profile driver instances of this process lose their host as well.
    for (const auto& path : DriverRegistry::instance().interfaces(std::string(core::kHidProfileInterfaceClass)))
        if (auto profile = std::dynamic_pointer_cast<HidProfileSimulator>(DriverRegistry::instance().find(path)))
            profile->dropHost(core::driverAddress(address));
    auto device = deviceInfo(address);
    if (!device || !device->connected)
        return core::makeError(std::errc::not_connected, "disconnect " + core::addressHex(address, true));
    return setConnected(address, false);
}

bool SimulatedBluetooth::discoverable() const { return radioSwitch("discoverable"); }

core::Result<void> SimulatedBluetooth::enableDiscovery(bool enable) {
    std::error_code ec;
    if (enable && std::filesystem::exists(dir_ / "discovery-refused", ec))
        return core::makeError(std::errc::operation_not_permitted, "discovery refused");
    return setRadioSwitch("discoverable", enable, "discovery");
}

core::Result<void> SimulatedBluetooth::refuseDiscovery(bool refuse) {
    std::lock_guard lock(mutex_);
    if (refuse) {
        RecordFile file;
        file.add("refused", "1");
        return file.write(dir_ / "discovery-refused");
    }
    std::error_code ec;
    std::filesystem::remove(dir_ / "discovery-refused", ec);
    if (ec) return core::Error{ec, "allow discovery"};
    return core::ok();
}

// The RFCOMM channels refuse connects by the same switch, so the platform's RFCOMM side keeps it.
bool SimulatedBluetooth::connectable() const { return !radios().empty() && rfcommIncomingConnections(root_); }

core::Result<void> SimulatedBluetooth::enableIncomingConnections(bool enable) {
    if (radios().empty()) return core::makeError(std::errc::no_such_device, "incoming connections without a radio");
    return noteBluetoothStep(enableRfcommIncomingConnections(root_, enable),
                             enable ? "incoming connections on" : "incoming connections off");
}

bool SimulatedBluetooth::radioSwitch(const std::string& name) const {
    std::error_code ec;
    return !radios().empty() && std::filesystem::exists(dir_ / name, ec);
}

core::Result<void> SimulatedBluetooth::setRadioSwitch(const std::string& name, bool on, const std::string& what) {
    if (radios().empty()) return core::makeError(std::errc::no_such_device, what + " without a radio");
    std::lock_guard lock(mutex_);
    if (on) {
        RecordFile file;
        file.add(name, "1");
        return file.write(dir_ / name);
    }
    std::error_code ec;
    std::filesystem::remove(dir_ / name, ec);
    if (ec) return core::Error{ec, "switch off " + what};
    return core::ok();
}

std::filesystem::path SimulatedBluetooth::servicePath(const RfcommServiceRecord& record) const {
    return air_ / "services" /
           fmt::format("{}-{}-{}", upper(record.service_class), core::addressHex(record.address, true), record.channel);
}

core::Result<void> SimulatedBluetooth::registerService(const RfcommServiceRecord& record) {
    for (const auto* text : {&record.service_class, &record.instance_name, &record.comment})
        if (!RecordFile::isPrintable(*text)) return core::makeError(std::errc::invalid_argument, "service record text");
    if (record.service_class.empty() || record.service_class.find('/') != std::string::npos)
        return core::makeError(std::errc::invalid_argument, "service record class");
    RecordFile file;
    file.add("class", record.service_class);
    file.add("name", record.instance_name);
    file.add("comment", record.comment);
    file.add("address", core::addressHex(record.address, true));
    file.add("channel", std::to_string(record.channel));
    return noteBluetoothStep(file.write(servicePath(record)),
                             fmt::format("record {} channel {}", record.service_class, record.channel));
}

std::optional<std::uint8_t> SimulatedBluetooth::rfcommChannel(const core::RadioAddress& address,
                                                               const std::string& service_class) const {
    const auto records = serviceRecords();
    const auto found = std::find_if(records.begin(), records.end(), [&](const RfcommServiceRecord& record) {
        return record.address == address && record.channel != 0 && upper(record.service_class) == upper(service_class);
    });
    if (found == records.end()) return std::nullopt;
    return found->channel;
}

core::Result<void> SimulatedBluetooth::deleteService(const RfcommServiceRecord& record) {
    std::error_code ec;
    if (!std::filesystem::remove(servicePath(record), ec))
        return core::Error{ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory),
                           "delete service record " + record.instance_name};
    return noteBluetoothStep(core::ok(), fmt::format("record {} channel {} deleted", record.service_class, record.channel));
}

std::vector<RfcommServiceRecord> SimulatedBluetooth::serviceRecords() const {
    std::vector<RfcommServiceRecord> records;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(air_ / "services", ec)) {
        // Another process's record half-way through its rename.
        if (entry.path().extension() == ".new") continue;
        const auto file = RecordFile::read(entry.path());
        auto address = parseBluetoothAddress(file.get("address"));
        int channel = 0;
        try {
            channel = std::stoi(file.get("channel"));
        } catch (const std::exception&) {
            channel = -1;
        }
        if (!address || channel < 0 || channel > kRfcommChannelCount) {
            core::log::warn("bluetooth", "service record {} is damaged", entry.path().string());
            continue;
        }
        records.push_back({file.get("class"), file.get("name"), file.get("comment"), *address,
                           static_cast<std::uint8_t>(channel)});
    }
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return std::tie(a.address, a.channel, a.service_class) < std::tie(b.address, b.channel, b.service_class);
    });
    return records;
}

core::Result<std::unique_ptr<BluetoothAuthRegistration>> SimulatedBluetooth::registerForAuthentication(
    BluetoothAuthCallback callback) {
    auto agent = SimulatedAuthAgent::start(root_, std::move(callback), pending_auth_);
    if (!agent) return agent.error();
    return std::unique_ptr<BluetoothAuthRegistration>(std::move(*agent));
}

core::Result<void> SimulatedBluetooth::sendAuthenticationResponse(const BluetoothAuthResponse& response) {
    core::Result<void> paired = core::ok();
    const auto request = pending_auth_->answer(response, [&](const BluetoothAuthRequest& asked) {
        if (response.negative != 0) return;
        BluetoothDeviceInfo device;
        device.address = asked.address;
        device.name = RecordFile::isPrintable(asked.name) ? asked.name : core::addressHex(asked.address, true);
        device.class_of_device = kSmartphoneClass;
        paired = pair(device);
    });
    if (!request)
        return core::makeError(std::errc::no_such_device_or_address,
                               "no pairing request of " + core::addressHex(response.address, true));
    return paired;
}

core::Result<void> SimulatedBluetooth::pair(const BluetoothDeviceInfo& device) {
    const auto radio = radios();
    if (radio.empty()) return core::makeError(std::errc::no_such_device, "pair without a radio");
    if (!RecordFile::isPrintable(device.name)) return core::makeError(std::errc::invalid_argument, "device name");
    RecordFile file;
    file.add("name", device.name);
    file.add("class", fmt::format("{:#08x}", device.class_of_device));
    file.add("connected", device.connected ? "1" : "0");
    for (const auto& service : device.service_classes) {
        if (!RecordFile::isPrintable(service)) return core::makeError(std::errc::invalid_argument, "service class");
        file.add("service", service);
    }
    std::lock_guard lock(mutex_);
    if (auto written = file.write(devicePath(device.address)); !written) return written;
    std::error_code ec;
    std::filesystem::remove(sdpCachePath(device.address), ec);
    if (auto named = writeStackName(device.address, device.name); !named) return named;
    // The stack keeps the link key here; the simulation has none, so the value holds zeros.
    auto keys = registry_.create(kMachine, std::string(kKeysPath) + "\\" + lowerHex(radio[0].address));
    if (!keys) return keys.error();
    return keys->setBinary(lowerHex(device.address), core::Bytes(16, 0));
}

core::Result<void> SimulatedBluetooth::writeStackName(const core::RadioAddress& address, const std::string& name) {
    auto names = registry_.create(kMachine, std::string(kDevicesPath) + "\\" + lowerHex(address));
    if (!names) return names.error();
    core::Bytes value(name.begin(), name.end());
    value.push_back(0);
    return names->setBinary("Name", value);
}

core::Result<void> SimulatedBluetooth::updateDeviceRecord(const core::RadioAddress& address, const std::string& name) {
    if (!RecordFile::isPrintable(name)) return core::makeError(std::errc::invalid_argument, "device name");
    if (core::utf8ToUtf16Le(name).size() / 2 > kMaxDeviceNameLength)
        return core::makeError(std::errc::invalid_argument, "device name longer than a device record holds");
    std::lock_guard lock(mutex_);
    if (auto written = editDeviceRecord(address, [&](RecordFile& file) { file.set("name", name); }); !written)
        return written;
    return writeStackName(address, name);
}

core::Result<void> SimulatedBluetooth::removeDevice(const core::RadioAddress& address) {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    if (!std::filesystem::remove(devicePath(address), ec))
        return core::Error{ec ? ec : std::make_error_code(std::errc::no_such_device_or_address),
                           "remove Bluetooth device " + core::addressHex(address, true)};
    std::filesystem::remove(sdpCachePath(address), ec);
    (void)registry_.deleteTree(kMachine, std::string(kDevicesPath) + "\\" + lowerHex(address));
    if (auto keys = registry_.open(kMachine, kKeysPath)) {
        for (const auto& radio : keys->subkeys())
            if (auto radio_key = registry_.open(kMachine, std::string(kKeysPath) + "\\" + radio))
                (void)radio_key->deleteValue(lowerHex(address));
    }
    return core::ok();
}

core::Result<void> SimulatedBluetooth::setLocalService(const std::string& service_class, std::uint32_t instance,
                                                       bool enabled) {
    if (service_class.empty() || !RecordFile::isPrintable(service_class) || service_class.find('/') != std::string::npos)
        return core::makeError(std::errc::invalid_argument, "local service class");
    if (radios().empty()) return core::makeError(std::errc::no_such_device, "local service without a radio");
    std::lock_guard lock(mutex_);
    const auto path = dir_ / "services" / fmt::format("{}-{}", upper(service_class), instance);
    const auto step = fmt::format("local service {} {} {}", service_class, instance, enabled ? "on" : "off");
    if (enabled) {
        RecordFile file;
        file.add("enabled", "1");
        return noteBluetoothStep(file.write(path), step);
    }
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) return core::Error{ec, "switch off local service"};
    return noteBluetoothStep(core::ok(), step);
}

bool SimulatedBluetooth::localServiceEnabled(const std::string& service_class, std::uint32_t instance) const {
    std::error_code ec;
    return std::filesystem::exists(dir_ / "services" / fmt::format("{}-{}", upper(service_class), instance), ec);
}

}  // namespace platform::sim
