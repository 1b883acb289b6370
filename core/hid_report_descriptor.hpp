#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The report descriptor of the emulated Bluetooth HID device (keyboard, system control, consumer
// keys, relative mouse, absolute pointer, pen) and the input reports that follow it. Hosts parse
// the descriptor once, when the emulation is configured; every report the engine writes must keep
// to the layout declared here, so the ids and lengths below are the single place they are named.
namespace core {

inline constexpr std::size_t kHidReportDescriptorSize = 376;
extern const std::array<std::uint8_t, kHidReportDescriptorSize> HidReportDescriptor;

// Transaction headers of the Bluetooth HID interrupt channel: DATA with the Input or Output
// parameter.
inline constexpr std::uint8_t kHidDataInput = 0xA1;
inline constexpr std::uint8_t kHidDataOutput = 0xA2;

// Input report ids.
inline constexpr std::uint8_t kReportKeyboard = 1;
inline constexpr std::uint8_t kReportSystemControl = 2;
inline constexpr std::uint8_t kReportConsumer = 3;
inline constexpr std::uint8_t kReportMouse = 4;
inline constexpr std::uint8_t kReportAbsolute = 5;
inline constexpr std::uint8_t kReportPen = 6;
// Never on the wire: queued to release every button, written as an empty report 4.
inline constexpr std::uint8_t REPORT_ID_RELEASE_BUTTONS = 255;
// The boot protocol's mouse report takes report 4 under this id.
inline constexpr std::uint8_t kBootMouseReportId = 2;

// Whole lengths of the reports as written, header and id included.
inline constexpr std::size_t kKeyboardReportSize = 10;
inline constexpr std::size_t kSystemControlReportSize = 3;
inline constexpr std::size_t kConsumerReportSize = 5;
inline constexpr std::size_t kMouseReportSize = 7;
inline constexpr std::size_t kAbsoluteReportSize = 6;
inline constexpr std::size_t kPenReportSize = 9;

// The length of an input report of that id, 0 for an id the descriptor does not declare.
std::size_t hidInputReportSize(std::uint8_t report_id);

// Logical range of the relative mouse fields (motion, wheel, pan) and of the absolute axes.
inline constexpr int kRelativeMin = -127;
inline constexpr int kRelativeMax = 127;
inline constexpr int kAbsoluteMax = 32767;
inline constexpr int kPenPressureMax = 1023;

// Bits of the consumer report: bit n is the n-th consumer usage the descriptor lists.
inline constexpr int kConsumerUsageCount = 19;
inline constexpr std::uint32_t kConsumerMaskBits = (1u << kConsumerUsageCount) - 1;

}  // namespace core
