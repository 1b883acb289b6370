#pragma once

#include "platform/bluetooth.hpp"
#include "platform/record_file.hpp"
#include "platform/registry.hpp"
#include "platform/sim/simulated_auth_agent.hpp"

#include <filesystem>
#include <functional>
#include <mutex>

namespace platform::sim {

// A Bluetooth world kept in files below run/bluetooth, so that velmar-sim in another process can
// put a radio in or take it out and pair or unpair devices while the engine runs. It writes the
// stack's registry keys as Windows does, so registry watches fire: a pairing adds a value named
// after the device under BTHPORT\Parameters\Keys\<radio> and the device's "Name" under
// BTHPORT\Parameters\Devices\<device>; the radio shows as BthEnum\Enum's "Count" and "0".
class SimulatedBluetooth final : public Bluetooth {
public:
    // The class of device a phone has: a smartphone with networking, audio and telephony.
    static constexpr std::uint32_t kSmartphoneClass = 0x5A020C;

    // The world of a running instance, as the programs pick it (this system has no Bluetooth
    // backend yet); logs the choice.
    static std::shared_ptr<Bluetooth> create(const Root& root);
    explicit SimulatedBluetooth(const Root& root);
    SimulatedBluetooth(const Root& root, std::filesystem::path air);

    std::vector<BluetoothRadio> radios() const override;
    std::vector<BluetoothDeviceInfo> devices() const override;
    std::optional<BluetoothDeviceInfo> deviceInfo(const core::RadioAddress& address) const override;
    core::Result<void> removeDevice(const core::RadioAddress& address) override;
    // Also rewrites the device's BTHPORT "Name", as the stack does.
    core::Result<void> updateDeviceRecord(const core::RadioAddress& address, const std::string& name) override;
    // Answers from the device's records as last looked up, kept below run/bluetooth/sdp until a
    // flush, a new pairing or the unpairing.
    bool sdpHasClass(const core::RadioAddress& address, const std::string& service_class,
                     bool flush_cache = false) const override;
    core::Result<void> setLocalService(const std::string& service_class, std::uint32_t instance, bool enabled) override;
    bool localServiceEnabled(const std::string& service_class, std::uint32_t instance) const override;
    core::Result<void> disconnectDevice(const core::RadioAddress& address) override;
    bool discoverable() const override;
    core::Result<void> enableDiscovery(bool enable) override;
    bool connectable() const override;
    core::Result<void> enableIncomingConnections(bool enable) override;
    core::Result<void> registerService(const RfcommServiceRecord& record) override;
    core::Result<void> deleteService(const RfcommServiceRecord& record) override;
    std::vector<RfcommServiceRecord> serviceRecords() const override;
    std::optional<std::uint8_t> rfcommChannel(const core::RadioAddress& address,
                                              const std::string& service_class) const override;
    // Kept in the device's record (its "disabled" lines), which pairing again starts afresh.
    core::Result<void> setServiceState(const core::RadioAddress& address, const std::string& service_class,
                                       bool enabled) override;
    // The service classes of a paired device whose handling the system left to the programs.
    std::vector<std::string> disabledServices(const core::RadioAddress& address) const;
    // Devices ask through askForAuthentication (velmar-sim bt ask, a phone pairing).
    core::Result<std::unique_ptr<BluetoothAuthRegistration>> registerForAuthentication(
        BluetoothAuthCallback callback) override;
    // A positive answer pairs the device under the name it asked with, as a smartphone.
    core::Result<void> sendAuthenticationResponse(const BluetoothAuthResponse& response) override;

    // Scripting: a radio in (or out, with nothing), a device paired.
    core::Result<void> setRadio(const std::optional<BluetoothRadio>& radio);
    core::Result<void> pair(const BluetoothDeviceInfo& device);
    core::Result<void> setConnected(const core::RadioAddress& address, bool connected);
    // The service classes a paired device offers from now on; a lookup sees them once its cache
    // is flushed.
    core::Result<void> setDeviceServices(const core::RadioAddress& address, const std::vector<std::string>& classes);
    // The stack refuses to make the radio discoverable (a switch of the world, so every process
    // of the instance meets it).
    core::Result<void> refuseDiscovery(bool refuse);

private:
    // A switch of the radio is a file in the world that exists while it is on; off without a radio.
    bool radioSwitch(const std::string& name) const;
    core::Result<void> setRadioSwitch(const std::string& name, bool on, const std::string& what);
    std::filesystem::path devicePath(const core::RadioAddress& address) const;
    // Reads a paired device's record, lets `edit` change it and writes it back. Under the mutex.
    core::Result<void> editDeviceRecord(const core::RadioAddress& address, const std::function<void(RecordFile&)>& edit);
    std::optional<BluetoothDeviceInfo> readDevice(const std::filesystem::path& path) const;
    // BTHPORT\Parameters\Devices\<device> "Name": the UTF-8 bytes and a NUL. Under the mutex.
    core::Result<void> writeStackName(const core::RadioAddress& address, const std::string& name);
    std::filesystem::path sdpCachePath(const core::RadioAddress& address) const;
    std::filesystem::path servicePath(const RfcommServiceRecord& record) const;

    Root root_;
    std::filesystem::path dir_;
    std::filesystem::path air_;
    Registry registry_;
    std::shared_ptr<PendingAuthRequests> pending_auth_ = std::make_shared<PendingAuthRequests>();
    mutable std::mutex mutex_;  // orders this process's writers; files are replaced whole
};

}  // namespace platform::sim
