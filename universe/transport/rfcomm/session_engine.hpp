#pragma once

#include "core/bytes.hpp"
#include "core/device.hpp"
#include "core/session_frame.hpp"

#include <cstdint>

namespace Velmar::Rfcomm {

// What a device's RFCOMM session reads of and asks of the server engine. Called on the session's
// executor (the engine's io context A); what takes longer (record writes, certificates, address
// jobs) the engine posts elsewhere.
class SessionEngine {
public:
    virtual ~SessionEngine() = default;

    // Byte 0 of the hello: the slot's position and options (core::sessionFocusFlags, return at the
    // edge always set).
    virtual std::uint8_t helloFocusFlags(int slot) const = 0;
    // Whether the slot's device is the input target right now.
    virtual bool holdsInput(int slot) const = 0;
    // The slot's session bit of its device state, reported to the desktop program.
    virtual void setSessionLinked(int slot, bool linked) = 0;
    // Flushes the SDP cache of the device's HID service; the answer is not needed.
    virtual void refreshHidService(const core::RadioAddress& address) = 0;
    // The server's hello went out: the slot's address announcement follows when it is pending.
    virtual void helloSent(int slot) = 0;
    // Stores the hello in the slot; first tells whether it is the session's first one.
    virtual void storeClientHello(int slot, const core::ClientHello& hello, bool first) = 0;
    // The device gives the input back at that place along the edge; false when refused.
    virtual bool returnToServer(int slot, std::uint16_t place) = 0;
    // BT_MSG_ADDRESS_TO_SERVER, BT_MSG_RECORD_TO_SERVER and BT_MSG_SHARE_STOPPED, with their
    // payloads, for the address-exchange jobs.
    virtual void addressMessage(int slot, std::uint8_t type, core::ByteView payload) = 0;
    // BT_MSG_CERT_CHANGED (index unused) or BT_MSG_CERT_STATE with an index 0-9: the engine
    // answers through the session's slot.
    virtual void certificateRequest(int slot, const core::RadioAddress& address, std::uint8_t type,
                                    std::uint8_t index) = 0;
    // Clipboard text from the device, cut to whole UTF-8 characters.
    virtual void clipboardFromDevice(int slot, core::ByteView text) = 0;
};

}  // namespace Velmar::Rfcomm
