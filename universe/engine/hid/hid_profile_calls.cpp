#include "universe/engine/hid/hid_profile_calls.hpp"

#include "core/filter_driver_buffers.hpp"
#include "core/filter_driver_codes.hpp"
#include "platform/device.hpp"
#include "platform/driver_registry.hpp"

namespace Velmar::Kvm {

std::optional<std::string> FindHidProfileInterface(std::uint32_t member) {
    const auto paths = platform::DriverRegistry::instance().interfaces(std::string(core::kHidProfileInterfaceClass));
    if (member >= paths.size()) return std::nullopt;
    return paths[member];
}

bool SendUsbFilterControl(const asio::any_io_executor& executor, std::uint32_t code, core::ByteView input) {
    auto device = platform::Device::open(std::string(core::kUsbFilterDevicePath), executor);
    if (!device) return false;
    const bool done = static_cast<bool>((*device)->control(code, input));
    (*device)->close();
    return done;
}

bool BindUsbFilterChannel(const asio::any_io_executor& executor, std::uint32_t channel, std::uint64_t address) {
    return SendUsbFilterControl(executor, core::IOCTL_USBFILTER_BIND_CHANNEL,
                                core::serialize(core::UsbFilterChannelBinding{channel, address}));
}

void HidClassOfDevice::setSavedRadioClass(std::uint32_t radio_class) {
    std::lock_guard lock(mutex_);
    saved_radio_class_ = radio_class;
}

std::uint32_t HidClassOfDevice::savedRadioClass() const {
    std::lock_guard lock(mutex_);
    return saved_radio_class_;
}

std::uint8_t HidClassOfDevice::users() const {
    std::lock_guard lock(mutex_);
    return users_;
}

bool HidClassOfDevice::SetHidClassOfDevice(bool add, std::uint8_t bits) {
    std::lock_guard lock(mutex_);
    std::uint32_t class_of_device = 0;
    if (add) {
        users_ |= bits;
        if (users_ != bits) return true;
        class_of_device = core::UsbFilterClassSetting::kHidClassOfDevice;
    } else {
        users_ &= static_cast<std::uint8_t>(~bits);
        if (users_ != 0) return true;
        class_of_device = saved_radio_class_;
    }
    return SendUsbFilterControl(executor_, core::IOCTL_USBFILTER_SET_CLASS,
                                core::serialize(core::UsbFilterClassSetting{class_of_device, 0, 0}));
}

bool HidClassOfDevice::SetPairingClass(bool on) {
    std::lock_guard lock(mutex_);
    core::UsbFilterClassSetting setting{core::UsbFilterClassSetting::kHidClassOfDevice, 0, 0};
    if (on) {
        users_ |= kPairingBit;
        setting.control_psm = core::kHidControlPsm;
        setting.interrupt_psm = core::kHidInterruptPsm;
    } else {
        users_ &= static_cast<std::uint8_t>(~kPairingBit);
        if (users_ == 0) setting.class_of_device = saved_radio_class_;
    }
    return SendUsbFilterControl(executor_, core::IOCTL_USBFILTER_SET_PAIRING, core::serialize(setting));
}

}  // namespace Velmar::Kvm
