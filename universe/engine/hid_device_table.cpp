#include "universe/engine/hid_device_table.hpp"

namespace Velmar::Kvm {
namespace {

constexpr std::uint16_t kGenericDesktopPage = 0x01, kSystemControlUsage = 0x80;
constexpr std::uint16_t kConsumerPage = 0x0C, kConsumerControlUsage = 0x01;
constexpr std::uint16_t kDigitizerPage = 0x0D, kTouchPadUsage = 0x05;

bool isControlKeyCollection(const platform::RawDeviceInfo& info) {
    return (info.usage_page == kGenericDesktopPage && info.usage == kSystemControlUsage) ||
           (info.usage_page == kConsumerPage && info.usage == kConsumerControlUsage);
}

}  // namespace

void HidDeviceTable::ListRawInputDevices(std::atomic<bool>& consumer_keys_held, std::atomic<bool>& touchpad_present) {
    consumer_keys_held.store(false);
    touchpad_present.store(false);
    const auto list = raw_input_.devices();
    touchpad_present.store(HasPrecisionTouchpad(raw_input_, list));
    for (const auto& entry : list) {
        if (entry.type != platform::RawInputType::RIM_TYPEHID) continue;
        if (auto device = CreateHidDevice(entry.handle)) devices_.emplace(entry.handle, std::move(*device));
    }
}

void HidDeviceTable::OnHidDeviceChange(std::atomic<bool>& consumer_keys_held, bool arrived, std::uint64_t handle) {
    const auto found = devices_.find(handle);
    if (arrived && found == devices_.end()) {
        if (auto device = CreateHidDevice(handle)) devices_.emplace(handle, std::move(*device));
    } else if (!arrived && found != devices_.end()) {
        devices_.erase(found);
        UpdateConsumerKeysHeld(consumer_keys_held);
    }
}

void HidDeviceTable::UpdateConsumerKeysHeld(std::atomic<bool>& consumer_keys_held) const {
    std::uint32_t held = 0;
    for (const auto& [handle, device] : devices_) held |= device.consumer_mask;
    consumer_keys_held.store(held != 0);
}

const HidDevice* HidDeviceTable::find(std::uint64_t handle) const {
    const auto found = devices_.find(handle);
    return found == devices_.end() ? nullptr : &found->second;
}

std::optional<HidDevice> HidDeviceTable::CreateHidDevice(std::uint64_t handle) const {
    const auto info = raw_input_.info(handle);
    if (!info || info->type != platform::RawInputType::RIM_TYPEHID || !isControlKeyCollection(*info))
        return std::nullopt;
    auto descriptor = raw_input_.descriptor(handle);
    if (!descriptor) return std::nullopt;
    return HidDevice{handle, *info, std::move(*descriptor), 0};
}

bool HasPrecisionTouchpad(const platform::RawInput& raw_input,
                          std::span<const platform::RawInputDeviceListEntry> list) {
    for (const auto& entry : list) {
        if (entry.type != platform::RawInputType::RIM_TYPEHID) continue;
        const auto info = raw_input.info(entry.handle);
        if (info && info->usage_page == kDigitizerPage && info->usage == kTouchPadUsage) return true;
    }
    return false;
}

}  // namespace Velmar::Kvm
