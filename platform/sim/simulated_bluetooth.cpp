#include "platform/sim/simulated_bluetooth.hpp"

#include "core/filter_driver_buffers.hpp"
#include "core/filter_driver_codes.hpp"
#include "core/log.hpp"
#include "core/utf16.hpp"
#include "platform/driver_registry.hpp"
#include "platform/record_file.hpp"
#include "platform/sim/hid_profile_simulator.hpp"

#include <fmt/format.h>

#include <algorithm>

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

}  // namespace

std::shared_ptr<Bluetooth> SimulatedBluetooth::create(const Root& root) {
    core::log::info("bluetooth", "Bluetooth stack: simulated world in {}, driven by velmar-sim",
                    (root.runDir() / "bluetooth").string());
    return std::make_shared<SimulatedBluetooth>(root);
}

SimulatedBluetooth::SimulatedBluetooth(const Root& root)
    : dir_(root.runDir() / "bluetooth"), registry_(root.registryDir()) {}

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

bool SimulatedBluetooth::sdpHasClass(const core::RadioAddress& address, const std::string& service_class) const {
    auto device = deviceInfo(address);
    if (!device) return false;
    const auto wanted = upper(service_class);
    return std::any_of(device->service_classes.begin(), device->service_classes.end(),
                       [&](const std::string& service) { return upper(service) == wanted; });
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
    const auto path = devicePath(address);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return core::makeError(std::errc::no_such_device_or_address, "Bluetooth device " + core::addressHex(address, true));
    auto file = RecordFile::read(path);
    file.set("connected", connected ? "1" : "0");
    return file.write(path);
}

core::Result<void> SimulatedBluetooth::disconnectDevice(const core::RadioAddress& address) {
    if (radios().empty()) return core::makeError(std::errc::no_such_device, "disconnect without a radio");
    // The HID profile driver instances of this process lose their host as well.
    for (const auto& path : DriverRegistry::instance().interfaces(std::string(core::kHidProfileInterfaceClass)))
        if (auto profile = std::dynamic_pointer_cast<HidProfileSimulator>(DriverRegistry::instance().find(path)))
            profile->dropHost(core::driverAddress(address));
    auto device = deviceInfo(address);
    if (!device || !device->connected)
        return core::makeError(std::errc::not_connected, "disconnect " + core::addressHex(address, true));
    return setConnected(address, false);
}

bool SimulatedBluetooth::discoverable() const {
    std::error_code ec;
    return !radios().empty() && std::filesystem::exists(dir_ / "discoverable", ec);
}

core::Result<void> SimulatedBluetooth::enableDiscovery(bool enable) {
    if (radios().empty()) return core::makeError(std::errc::no_such_device, "discovery without a radio");
    std::lock_guard lock(mutex_);
    if (enable) {
        RecordFile file;
        file.add("discoverable", "1");
        return file.write(dir_ / "discoverable");
    }
    std::error_code ec;
    std::filesystem::remove(dir_ / "discoverable", ec);
    if (ec) return core::Error{ec, "switch off discovery"};
    return core::ok();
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
    const auto path = devicePath(address);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return core::makeError(std::errc::no_such_device_or_address, "Bluetooth device " + core::addressHex(address, true));
    auto file = RecordFile::read(path);
    file.set("name", name);
    if (auto written = file.write(path); !written) return written;
    return writeStackName(address, name);
}

core::Result<void> SimulatedBluetooth::removeDevice(const core::RadioAddress& address) {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    if (!std::filesystem::remove(devicePath(address), ec))
        return core::Error{ec ? ec : std::make_error_code(std::errc::no_such_device_or_address),
                           "remove Bluetooth device " + core::addressHex(address, true)};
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
    if (enabled) {
        RecordFile file;
        file.add("enabled", "1");
        return file.write(path);
    }
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) return core::Error{ec, "switch off local service"};
    return core::ok();
}

bool SimulatedBluetooth::localServiceEnabled(const std::string& service_class, std::uint32_t instance) const {
    std::error_code ec;
    return std::filesystem::exists(dir_ / "services" / fmt::format("{}-{}", upper(service_class), instance), ec);
}

}  // namespace platform::sim
