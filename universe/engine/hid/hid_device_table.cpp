#include "universe/engine/hid/hid_device_table.hpp"

#include <algorithm>
#include <array>

namespace Velmar::Kvm {
namespace {

constexpr std::uint16_t kGenericDesktopPage = 0x01, kSystemControlUsage = 0x80;
constexpr std::uint16_t kConsumerPage = 0x0C, kConsumerControlUsage = 0x01;
constexpr std::uint16_t kDigitizerPage = 0x0D, kTouchPadUsage = 0x05;

bool isControlKeyCollection(const platform::RawDeviceInfo& info) {
    return (info.usage_page == kGenericDesktopPage && info.usage == kSystemControlUsage) ||
           (info.usage_page == kConsumerPage && info.usage == kConsumerControlUsage);
}

// The consumer usages of report 3, bit 1 onwards (bit 0, power, never comes from raw input).
constexpr std::array<std::uint16_t, 18> kConsumerUsageOfBit{0xB5,  0xB6,  0xB7,  0xCD,  0xE2,  0xE9,
                                                            0xEA,  0x183, 0x18A, 0x192, 0x194, 0x221,
                                                            0x223, 0x224, 0x225, 0x226, 0x227, 0x22A};

// Item tags of a report descriptor (short items: tag, type and size in the prefix byte).
enum ItemType : std::uint8_t { kMain = 0, kGlobal = 1, kLocal = 2 };
constexpr std::uint8_t kInput = 0x8;
constexpr std::uint8_t kUsagePage = 0x0, kLogicalMin = 0x1, kLogicalMax = 0x2, kReportSize = 0x7, kReportId = 0x8,
                       kReportCount = 0x9, kPush = 0xA, kPop = 0xB;
constexpr std::uint8_t kUsage = 0x0, kUsageMin = 0x1, kUsageMax = 0x2;
constexpr std::uint8_t kLongItem = 0xFE;
// Input item data bits.
constexpr std::uint32_t kConstant = 0x1, kVariable = 0x2;
// Bounds that keep a hostile descriptor from making huge fields.
constexpr std::uint32_t kMaxReportSize = 32, kMaxReportBits = 8 * 4096;

struct GlobalState {
    std::uint16_t usage_page = 0;
    std::int32_t logical_min = 0;
    std::int32_t logical_max = 0;
    std::uint32_t report_size = 0;
    std::uint32_t report_count = 0;
    std::uint8_t report_id = 0;
};

std::uint32_t readBits(core::ByteView bytes, std::uint32_t bit, std::uint32_t count) {
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < count; ++i, ++bit) {
        const std::size_t byte = bit / 8;
        // Bits past the end of a short report read as zero.
        if (byte < bytes.size() && ((bytes[byte] >> (bit % 8)) & 1)) value |= 1u << i;
    }
    return value;
}

}  // namespace

std::optional<std::vector<HidUsageEntry>> LoadHidDeviceCaps(core::ByteView descriptor) {
    std::vector<HidUsageEntry> entries;
    GlobalState global;
    std::vector<GlobalState> stack;
    std::vector<std::uint16_t> usages;
    std::optional<std::uint16_t> usage_min, usage_max;
    std::map<std::uint8_t, std::uint32_t> offsets;  // input bits so far, per report id
    std::size_t at = 0;
    while (at < descriptor.size()) {
        const std::uint8_t prefix = descriptor[at++];
        if (prefix == kLongItem) {
            if (at >= descriptor.size()) return std::nullopt;
            at += 2 + descriptor[at];
            continue;
        }
        const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (at + size > descriptor.size()) return std::nullopt;
        std::uint32_t data = 0;
        for (std::size_t i = 0; i < size; ++i) data |= static_cast<std::uint32_t>(descriptor[at + i]) << (8 * i);
        at += size;
        const auto sign_extended = [&] {
            if (size == 0 || size == 4) return static_cast<std::int32_t>(data);
            const std::uint32_t sign = 1u << (8 * size - 1);
            return static_cast<std::int32_t>((data ^ sign) - sign);
        };
        const std::uint8_t tag = prefix >> 4;
        switch ((prefix >> 2) & 3) {
            case kGlobal:
                if (tag == kUsagePage) global.usage_page = static_cast<std::uint16_t>(data);
                else if (tag == kLogicalMin) global.logical_min = sign_extended();
                else if (tag == kLogicalMax) global.logical_max = sign_extended();
                else if (tag == kReportSize) global.report_size = data;
                else if (tag == kReportId) global.report_id = static_cast<std::uint8_t>(data);
                else if (tag == kReportCount) global.report_count = data;
                else if (tag == kPush) stack.push_back(global);
                else if (tag == kPop) {
                    if (stack.empty()) return std::nullopt;
                    global = stack.back();
                    stack.pop_back();
                }
                break;
            case kLocal:
                if (tag == kUsage) usages.push_back(static_cast<std::uint16_t>(data));
                else if (tag == kUsageMin) usage_min = static_cast<std::uint16_t>(data);
                else if (tag == kUsageMax) usage_max = static_cast<std::uint16_t>(data);
                break;
            case kMain: {
                if (tag == kInput) {
                    if (global.report_size > kMaxReportSize) return std::nullopt;
                    auto& offset = offsets[global.report_id];
                    const std::uint32_t bits = global.report_size * global.report_count;
                    if (bits > kMaxReportBits || offset + bits > kMaxReportBits) return std::nullopt;
                    const bool array = (data & kVariable) == 0;
                    const bool buttons = array || global.report_size == 1;
                    const bool named = !usages.empty() || (usage_min && usage_max);
                    if (!(data & kConstant) && buttons && named && bits != 0) {
                        HidUsageEntry entry;
                        entry.report_id = global.report_id;
                        entry.usage_page = global.usage_page;
                        entry.usages = usages;
                        if (!usages.empty()) {
                            entry.usage_min = *std::min_element(usages.begin(), usages.end());
                            entry.usage_max = *std::max_element(usages.begin(), usages.end());
                        } else {
                            if (*usage_min > *usage_max) return std::nullopt;
                            entry.usage_min = *usage_min;
                            entry.usage_max = *usage_max;
                        }
                        entry.array = array;
                        entry.bit_offset = offset;
                        entry.report_size = global.report_size;
                        entry.report_count = global.report_count;
                        entry.logical_min = global.logical_min;
                        entry.logical_max = global.logical_max;
                        entries.push_back(std::move(entry));
                    }
                    offset += bits;
                }
                usages.clear();
                usage_min.reset();
                usage_max.reset();
                break;
            }
            default: return std::nullopt;  // reserved item type
        }
    }
    return entries;
}

std::vector<std::uint16_t> HidUsagesDown(const HidUsageEntry& entry, core::ByteView report) {
    std::vector<std::uint16_t> down;
    if (report.empty() || report[0] != entry.report_id) return down;
    const core::ByteView fields = report.subspan(1);
    // The usage at an index of the field: the explicit list (its last one repeats), else the range.
    const auto usageAt = [&](std::uint32_t index) -> std::optional<std::uint16_t> {
        if (!entry.usages.empty()) return entry.usages[std::min<std::size_t>(index, entry.usages.size() - 1)];
        const std::uint32_t usage = entry.usage_min + index;
        if (usage > entry.usage_max) return std::nullopt;
        return static_cast<std::uint16_t>(usage);
    };
    for (std::uint32_t i = 0; i < entry.report_count; ++i) {
        const std::uint32_t value = readBits(fields, entry.bit_offset + i * entry.report_size, entry.report_size);
        if (!entry.array) {
            if (value == 0) continue;
            if (auto usage = usageAt(i)) down.push_back(*usage);
            continue;
        }
        // An array slot names a usage by its place in the logical range; anything outside is empty.
        const auto signed_value = static_cast<std::int64_t>(value);
        if (signed_value < entry.logical_min || signed_value > entry.logical_max) continue;
        if (auto usage = usageAt(static_cast<std::uint32_t>(signed_value - entry.logical_min))) down.push_back(*usage);
    }
    return down;
}

std::optional<int> ConsumerBitOfUsage(std::uint16_t usage) {
    for (std::size_t i = 0; i < kConsumerUsageOfBit.size(); ++i)
        if (kConsumerUsageOfBit[i] == usage) return static_cast<int>(i) + 1;
    return std::nullopt;
}

std::optional<ConsumerChange> HidDeviceTable::ParseHidUsages(std::atomic<bool>& consumer_keys_held,
                                                             std::uint64_t handle, const platform::RawHid& input) {
    const auto found = devices_.find(handle);
    if (found == devices_.end()) return std::nullopt;
    HidDevice& device = found->second;
    std::uint32_t mask = 0;
    if (input.size_hid != 0 && input.count != 0 && input.reports.size() >= std::size_t{input.size_hid} * input.count) {
        // Each report says the whole state of its fields: a batch counts as of its last one.
        const core::ByteView last(input.reports.data() + std::size_t{input.size_hid} * (input.count - 1), input.size_hid);
        for (const auto& entry : device.entries)
            for (const std::uint16_t usage : HidUsagesDown(entry, last))
                if (auto bit = ConsumerBitOfUsage(usage)) mask |= 1u << *bit;
    }
    ConsumerChange change;
    for (const auto& [other, kept] : devices_) change.previous |= kept.consumer_mask;
    device.consumer_mask = mask;
    for (const auto& [other, kept] : devices_) change.now |= kept.consumer_mask;
    consumer_keys_held.store(change.now != 0);
    return change;
}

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
    const auto descriptor = raw_input_.descriptor(handle);
    if (!descriptor) return std::nullopt;
    auto entries = LoadHidDeviceCaps(*descriptor);
    if (!entries) return std::nullopt;
    return HidDevice{handle, *info, std::move(*entries), 0};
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
