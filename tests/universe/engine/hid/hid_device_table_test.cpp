#include "universe/engine/hid/hid_device_table.hpp"

#include "platform/raw_input.hpp"

#include <gtest/gtest.h>

namespace {

using platform::RawInput;
using Velmar::Kvm::ConsumerChange;
using Velmar::Kvm::HidDeviceTable;

const platform::RawDeviceInfo kConsumerControlDevice{platform::RawInputType::RIM_TYPEHID, 0x46D, 0xC52B, 0x0C, 0x01};
const platform::RawDeviceInfo kSystemControlDevice{platform::RawInputType::RIM_TYPEHID, 0x46D, 0xC52B, 0x01, 0x80};

// Report 3: a bitmap of volume up, volume down, mute and play/pause, then four padding bits.
const core::Bytes kBitmapConsumer{0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x03, 0x15, 0x00, 0x25,
                                  0x01, 0x75, 0x01, 0x95, 0x04, 0x09, 0xE9, 0x09, 0xEA, 0x09, 0xE2,
                                  0x09, 0xCD, 0x81, 0x02, 0x95, 0x04, 0x81, 0x01, 0xC0};
// Report 2: two 16-bit array slots over consumer usages 0 to 0x3FF.
const core::Bytes kArrayConsumer{0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x03,
                                 0x19, 0x00, 0x2A, 0xFF, 0x03, 0x75, 0x10, 0x95, 0x02, 0x81, 0x00, 0xC0};
// Report 4: one 2-bit array slot of System Power Down, Sleep and Wake Up (values 1 to 3).
const core::Bytes kSystemControlKeys{0x05, 0x01, 0x09, 0x80, 0xA1, 0x01, 0x85, 0x04, 0x19, 0x81, 0x29,
                                     0x83, 0x15, 0x01, 0x25, 0x03, 0x75, 0x02, 0x95, 0x01, 0x81, 0x00,
                                     0x75, 0x06, 0x95, 0x01, 0x81, 0x01, 0xC0};
// No report ids: volume up and volume down as bits 0 and 1; the reports still start with a 0 byte.
const core::Bytes kUnnumberedConsumer{0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95,
                                      0x02, 0x09, 0xE9, 0x09, 0xEA, 0x81, 0x02, 0x75, 0x06, 0x95, 0x01, 0x81, 0x03, 0xC0};

platform::RawHid oneReport(const core::Bytes& report) {
    return platform::RawHid{static_cast<std::uint32_t>(report.size()), 1, report};
}

TEST(HidUsageParsing, ReportsBecomeTheConsumerMaskOfReport3) {
    const struct {
        const char* name;
        platform::RawDeviceInfo info;
        const core::Bytes& descriptor;
        core::Bytes report;
        std::uint32_t mask;
    } cases[] = {
        {"bitmap: volume up", kConsumerControlDevice, kBitmapConsumer, {0x03, 0x01}, 0x40},
        {"bitmap: volume down and mute", kConsumerControlDevice, kBitmapConsumer, {0x03, 0x06}, 0xA0},
        {"bitmap: padding bits say nothing", kConsumerControlDevice, kBitmapConsumer, {0x03, 0xF0}, 0},
        {"bitmap: a report of an id no field has", kConsumerControlDevice, kBitmapConsumer, {0x05, 0x0F}, 0},
        {"array: volume up and previous track", kConsumerControlDevice, kArrayConsumer, {0x02, 0xE9, 0x00, 0xB6, 0x00}, 0x44},
        {"array: a usage past 0xFF", kConsumerControlDevice, kArrayConsumer, {0x02, 0x2A, 0x02, 0x00, 0x00}, 1u << 18},
        {"array: empty slots", kConsumerControlDevice, kArrayConsumer, {0x02, 0x00, 0x00, 0x00, 0x00}, 0},
        {"array: a usage without a bit", kConsumerControlDevice, kArrayConsumer, {0x02, 0x40, 0x00, 0x00, 0x00}, 0},
        {"array: a value past the logical maximum", kConsumerControlDevice, kArrayConsumer, {0x02, 0xE9, 0x04, 0x00, 0x00}, 0},
        {"array: a short report reads as zeros", kConsumerControlDevice, kArrayConsumer, {0x02, 0xE9}, 0x40},
        {"system control usages set no bit", kSystemControlDevice, kSystemControlKeys, {0x04, 0x01}, 0},
        {"no report ids: the first byte is 0", kConsumerControlDevice, kUnnumberedConsumer, {0x00, 0x02}, 0x80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawInput raw;
        const auto device = raw.addDevice(c.info, c.descriptor);
        HidDeviceTable table(raw);
        std::atomic<bool> held{false}, touchpad{false};
        table.ListRawInputDevices(held, touchpad);
        const auto change = table.ParseHidUsages(held, device, oneReport(c.report));
        ASSERT_TRUE(change);
        EXPECT_EQ(*change, (ConsumerChange{0, c.mask}));
        EXPECT_EQ(held.load(), c.mask != 0);
    }
}

TEST(HidUsageParsing, MalformedDescriptorsAreRefusedAndTheirDevicesNotEntered) {
    const struct {
        const char* name;
        core::Bytes descriptor;
    } cases[] = {
        {"an item cut short", {0x05, 0x0C, 0x26, 0xFF}},
        {"a pop without a push", {0x05, 0x0C, 0xB4}},
        {"a usage range that runs backwards", {0x05, 0x0C, 0x19, 0x10, 0x29, 0x01, 0x75, 0x01, 0x95, 0x01, 0x81, 0x02}},
        {"a field of a billion bits", {0x05, 0x0C, 0x09, 0xE9, 0x75, 0x01, 0x97, 0x00, 0x00, 0x00, 0x40, 0x81, 0x02}},
        {"a reserved item type", {0x05, 0x0C, 0x0C}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Velmar::Kvm::LoadHidDeviceCaps(c.descriptor));
        RawInput raw;
        const auto device = raw.addDevice(kConsumerControlDevice, c.descriptor);
        HidDeviceTable table(raw);
        std::atomic<bool> held{false}, touchpad{false};
        table.ListRawInputDevices(held, touchpad);
        EXPECT_EQ(table.find(device), nullptr);
        EXPECT_FALSE(table.ParseHidUsages(held, device, oneReport({0x03, 0x01})));
    }
}

// The mask handed on is the OR over every device, before and after each report; the held flag
// follows it, and a removed device's keys stop counting at once.
TEST(HidUsageParsing, KeysOfSeveralDevicesAddUpAndARemovalDropsItsKeys) {
    RawInput raw;
    const auto first = raw.addDevice(kConsumerControlDevice, kBitmapConsumer);
    const auto second = raw.addDevice(kConsumerControlDevice, kArrayConsumer);
    HidDeviceTable table(raw);
    std::atomic<bool> held{false}, touchpad{false};
    table.ListRawInputDevices(held, touchpad);

    EXPECT_EQ(table.ParseHidUsages(held, first, oneReport({0x03, 0x04})), (ConsumerChange{0, 0x20}));  // mute
    EXPECT_EQ(table.ParseHidUsages(held, second, oneReport({0x02, 0xCD, 0x00, 0x00, 0x00})),
              (ConsumerChange{0x20, 0x30}));  // play/pause
    EXPECT_EQ(table.ParseHidUsages(held, first, oneReport({0x03, 0x00})), (ConsumerChange{0x30, 0x10}));
    EXPECT_TRUE(held.load()) << "the second device still holds play/pause";
    EXPECT_EQ(table.ParseHidUsages(held, 0xDEAD, oneReport({0x03, 0x01})), std::nullopt);

    // Two reports in one input: the state is that of the last.
    const platform::RawHid batch{2, 2, {0x03, 0x01, 0x03, 0x02}};
    EXPECT_EQ(table.ParseHidUsages(held, first, batch), (ConsumerChange{0x10, 0x90}));

    raw.removeDevice(second);
    table.OnHidDeviceChange(held, false, second);
    EXPECT_TRUE(held.load());
    EXPECT_EQ(table.ParseHidUsages(held, first, oneReport({0x03, 0x00})), (ConsumerChange{0x80, 0}));
    EXPECT_FALSE(held.load());
    table.ParseHidUsages(held, first, oneReport({0x03, 0x01}));
    raw.removeDevice(first);
    table.OnHidDeviceChange(held, false, first);
    EXPECT_FALSE(held.load()) << "the only holder is gone";
}

}  // namespace
