#pragma once

#include "core/bytes.hpp"

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// The engine's calls into the USB filter driver and the HID profile driver's instances that the
// HID report channels make: find an instance, bind a channel to its device, and have the radio
// announce a HID device while a channel connects.
namespace Velmar::Kvm {

// The device path of member n of the HID profile driver's interface class; nothing when that
// member is not present.
std::optional<std::string> FindHidProfileInterface(std::uint32_t member);

// One code to the USB filter's control device, opened for the call and closed after it; false
// when the device does not open or refuses the code.
bool SendUsbFilterControl(const asio::any_io_executor& executor, std::uint32_t code, core::ByteView input = {});

// Binds the report channel of that index to a device (address 0 unbinds).
bool BindUsbFilterChannel(const asio::any_io_executor& executor, std::uint32_t channel, std::uint64_t address);

// Who wants the radio to announce the HID class of device: bit p the report channel of position
// p while it connects, bit 4 the pairing port. The first user sets the HID class, the last one
// gives the radio its own class back; each change and its decision are one step, whichever
// strand calls.
class HidClassOfDevice {
public:
    static constexpr std::uint8_t kPairingBit = 0x10;

    explicit HidClassOfDevice(asio::any_io_executor executor) : executor_(std::move(executor)) {}

    // The radio's own class, recorded once by the radio lookup.
    void setSavedRadioClass(std::uint32_t radio_class);
    std::uint32_t savedRadioClass() const;
    std::uint8_t users() const;

    // True when nothing had to be sent or the USB filter took the class.
    bool SetHidClassOfDevice(bool add, std::uint8_t bits);
    // The pairing port's bit: on, the USB filter announces the HID class and leads the host's
    // channels to the pairing PSMs; off, the PSMs go and the class follows the remaining users
    // (the radio's own class after the last). True when the USB filter took the setting.
    bool SetPairingClass(bool on);

private:
    asio::any_io_executor executor_;
    mutable std::mutex mutex_;
    std::uint8_t users_ = 0;
    std::uint32_t saved_radio_class_ = 0;
};

}  // namespace Velmar::Kvm
