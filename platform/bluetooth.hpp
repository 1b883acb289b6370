#pragma once

#include "core/device.hpp"
#include "platform/bluetooth_authentication.hpp"
#include "core/result.hpp"
#include "platform/root.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct BluetoothRadio {
    core::RadioAddress address{};
    std::string name;
    std::uint32_t class_of_device = 0;
};

struct BluetoothDeviceInfo {
    core::RadioAddress address{};
    std::string name;
    std::uint32_t class_of_device = 0;
    bool connected = false;
    // Service class UUIDs of the device's SDP records, as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
    std::vector<std::string> service_classes;
};

// An RFCOMM service record as WSASetServiceW registers it in the Bluetooth name space, so that
// peers find the channel a server listens on.
struct RfcommServiceRecord {
    std::string service_class;  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
    std::string instance_name;
    std::string comment;
    core::RadioAddress address{};  // the local radio
    std::uint8_t channel = 0;

    bool operator==(const RfcommServiceRecord&) const = default;
};

// RFCOMM channels of a radio run from 1 to 30.
inline constexpr std::uint8_t kRfcommChannelCount = 30;

// The longest name a device record holds: BLUETOOTH_MAX_NAME_SIZE UTF-16 units less the NUL.
inline constexpr std::size_t kMaxDeviceNameLength = 247;

// Twelve hex digits, most significant byte first, to an address; nothing for anything else.
std::optional<core::RadioAddress> parseBluetoothAddress(const std::string& text);

// The Windows Bluetooth stack as the system uses it: the local radio, the paired (authenticated)
// devices and their service classes, device removal, and the local service records that make
// Windows run a profile driver. Changes of pairing and radio show in the registry keys the stack
// keeps: SYSTEM\CurrentControlSet\services\BTHPORT\Parameters\Keys (pairing) and
// SYSTEM\CurrentControlSet\services\BthEnum\Enum (radio). Any thread may call.
class Bluetooth {
public:
    virtual ~Bluetooth() = default;

    // At most one radio.
    virtual std::vector<BluetoothRadio> radios() const = 0;
    // The paired devices.
    virtual std::vector<BluetoothDeviceInfo> devices() const = 0;
    virtual std::optional<BluetoothDeviceInfo> deviceInfo(const core::RadioAddress& address) const = 0;
    // BluetoothRemoveDevice: unpairs; no_such_device_or_address when the device is not paired.
    virtual core::Result<void> removeDevice(const core::RadioAddress& address) = 0;
    // BluetoothUpdateDeviceRecord with a new name: the paired device is listed under it from now
    // on; no_such_device_or_address when the device is not paired, invalid_argument for a name of
    // more than kMaxDeviceNameLength UTF-16 units.
    virtual core::Result<void> updateDeviceRecord(const core::RadioAddress& address, const std::string& name) = 0;
    // The service lookup: whether a paired device's SDP records hold the class. As on Windows the
    // answer may come from the records the last lookup cached unless the cache is flushed
    // (LUP_FLUSHCACHE).
    virtual bool sdpHasClass(const core::RadioAddress& address, const std::string& service_class,
                             bool flush_cache = false) const = 0;
    // BluetoothSetLocalServiceInfo: switches one instance of a local service record on or off.
    virtual core::Result<void> setLocalService(const std::string& service_class, std::uint32_t instance,
                                               bool enabled) = 0;
    virtual bool localServiceEnabled(const std::string& service_class, std::uint32_t instance) const = 0;
    // IOCTL_BTH_DISCONNECT_DEVICE on the radio: drops the device's links (its HID profile
    // channels included); no_such_device without a radio, not_connected when it was not connected.
    virtual core::Result<void> disconnectDevice(const core::RadioAddress& address) = 0;
    // BluetoothIsDiscoverable / BluetoothEnableDiscovery; discovery needs a radio.
    virtual bool discoverable() const = 0;
    virtual core::Result<void> enableDiscovery(bool enable) = 0;
    // BluetoothIsConnectable / BluetoothEnableIncomingConnections: whether remote devices may
    // open links to the radio; the switch needs a radio.
    virtual bool connectable() const = 0;
    virtual core::Result<void> enableIncomingConnections(bool enable) = 0;
    // WSASetServiceW with RNRSERVICE_REGISTER (a record of the same class, address and channel is
    // replaced) and RNRSERVICE_DELETE (no_such_file_or_directory for a record never registered).
    // Every process on the machine sees the registered records.
    virtual core::Result<void> registerService(const RfcommServiceRecord& record) = 0;
    virtual core::Result<void> deleteService(const RfcommServiceRecord& record) = 0;
    virtual std::vector<RfcommServiceRecord> serviceRecords() const = 0;
    // What a connect by service class asks the stack: the channel of the service record of that
    // class that the radio at `address` registered; nothing while it has none.
    virtual std::optional<std::uint8_t> rfcommChannel(const core::RadioAddress& address,
                                                      const std::string& service_class) const = 0;
    // BluetoothSetServiceState: whether the system itself handles a service class of a paired
    // device (off leaves the class to the programs); no_such_device_or_address when the device is
    // not paired.
    virtual core::Result<void> setServiceState(const core::RadioAddress& address, const std::string& service_class,
                                               bool enabled) = 0;
    // BluetoothRegisterForAuthenticationEx for any device: every pairing request of a remote
    // device reaches the callback, on a thread of the stack, until the registration goes;
    // address_in_use while another callback is registered.
    virtual core::Result<std::unique_ptr<BluetoothAuthRegistration>> registerForAuthentication(
        BluetoothAuthCallback callback) = 0;
    // BluetoothSendAuthenticationResponseEx: answers the waiting request of the response's device;
    // a positive answer pairs the device. no_such_device_or_address when no request of that device
    // waits.
    virtual core::Result<void> sendAuthenticationResponse(const BluetoothAuthResponse& response) = 0;
};

}  // namespace platform
