#pragma once

#include "core/device.hpp"
#include "universe/transport/rfcomm/session_engine.hpp"

#include <cstdint>
#include <optional>

namespace Velmar::Rfcomm {

// What the RFCOMM server reads of and asks of the server engine: the radio, the drivers that
// carry the devices' HID links, the service record and the device slots. Called on the server's
// executor.
class ServerEnginePort : public SessionEngine {
public:
    // The slot of a connecting device.
    struct SlotMatch {
        int slot = 0;
        int target_index = -1;  // the slot's HID report channel, -1 without position
        bool hid_connected = false;  // that channel's HID link is up
    };

    // The operation switch is on and the configured radio is present.
    virtual bool radioReady() const = 0;
    virtual core::RadioAddress localRadio() const = 0;
    // HID emulation on, the USB filter told the slot devices (each disconnected so that it
    // reconnects afresh), the HID profile driver on; false when one of them failed.
    virtual bool prepareListen() = 0;
    // The service record for the channel; false when it failed (the profile driver is off again).
    virtual bool registerService(std::uint32_t channel) = 0;
    // Removes the record, switches the profile driver off and empties the USB filter's list.
    virtual void unregisterService() = 0;
    // The USB filter's keep-alive while listening; its failure is the driver's business.
    virtual void keepAlive() = 0;
    // Cuts the device's Bluetooth link.
    virtual void disconnectDevice(const core::RadioAddress& address) = 0;
    // The first present slot holding the device.
    virtual std::optional<SlotMatch> slotOfDevice(const core::RadioAddress& address) const = 0;
    // Asks the slot's HID channel to connect (3 attempts) unless it is busy.
    virtual void connectHidChannel(int slot) = 0;
    // Connects the HID channels of the placed slots whose devices are not yet linked, unless
    // their devices said a hello (they connect to the server first).
    virtual void startHidChannels() = 0;
    // Every HID channel stops connecting and closes its link, for good when final.
    virtual void resetHidChannels(bool final) = 0;
    // The radios' switch for incoming connections (BluetoothIsConnectable and
    // BluetoothEnableIncomingConnections of all radios).
    virtual bool incomingConnections() const = 0;
    virtual void enableIncomingConnections(bool enable) = 0;
};

}  // namespace Velmar::Rfcomm
