#pragma once

// A HID report descriptor walker written from the item format of the HID class definition
// (Device Class Definition for HID 1.11, section 6.2.2): short items only, a prefix byte of
// bSize (bits 0-1: 0, 1, 2 or 4 data bytes), bType (bits 2-3: main, global, local) and bTag (bits
// 4-7). It knows nothing of the product's own tables, so the reports the engine writes can be
// checked against what a host reads from the descriptor.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace hid_walker {

struct Field {
    std::uint32_t bit_offset = 0;  // after the report id byte
    std::uint32_t size = 0;        // bits per value
    std::uint32_t count = 0;
    std::int32_t logical_min = 0;
    std::int32_t logical_max = 0;
    std::uint16_t usage_page = 0;
    bool constant = false;
    bool relative = false;
    bool array = false;
};

struct Report {
    std::uint32_t bits = 0;
    std::vector<Field> fields;
    std::uint32_t bytes() const { return (bits + 7) / 8; }
};

struct Layout {
    std::map<std::uint8_t, Report> input;
    std::map<std::uint8_t, Report> output;
    std::map<std::uint8_t, Report> feature;
    int collections_opened = 0;
    int collections_closed = 0;
    int unmatched_pushes = 0;
};

inline std::uint32_t unsignedData(std::span<const std::uint8_t> data) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < data.size(); ++i) value |= std::uint32_t{data[i]} << (8 * i);
    return value;
}

inline std::int32_t signedData(std::span<const std::uint8_t> data) {
    const std::uint32_t value = unsignedData(data);
    switch (data.size()) {
        case 1: return static_cast<std::int8_t>(value);
        case 2: return static_cast<std::int16_t>(value);
        case 4: return static_cast<std::int32_t>(value);
        default: return 0;
    }
}

inline Layout walk(std::span<const std::uint8_t> descriptor) {
    struct Globals {
        std::uint16_t usage_page = 0;
        std::int32_t logical_min = 0;
        std::int32_t logical_max = 0;
        std::uint32_t report_size = 0;
        std::uint32_t report_count = 0;
        std::uint8_t report_id = 0;
    };
    Globals globals;
    std::vector<Globals> stack;
    Layout layout;
    int depth = 0;
    std::size_t at = 0;
    while (at < descriptor.size()) {
        const std::uint8_t prefix = descriptor[at];
        if (prefix == 0xFE) throw std::runtime_error("long items are not expected");
        static constexpr std::size_t kSizes[] = {0, 1, 2, 4};
        const std::size_t size = kSizes[prefix & 0x03];
        const int type = (prefix >> 2) & 0x03;
        const int tag = prefix >> 4;
        if (at + 1 + size > descriptor.size()) throw std::runtime_error("item runs past the end");
        const auto data = descriptor.subspan(at + 1, size);
        at += 1 + size;
        if (type == 0) {  // main
            if (tag == 0x8 || tag == 0x9 || tag == 0xB) {
                auto& reports = tag == 0x8 ? layout.input : tag == 0x9 ? layout.output : layout.feature;
                Report& report = reports[globals.report_id];
                const std::uint32_t flags = unsignedData(data);
                Field field;
                field.bit_offset = report.bits;
                field.size = globals.report_size;
                field.count = globals.report_count;
                field.logical_min = globals.logical_min;
                field.logical_max = globals.logical_max;
                field.usage_page = globals.usage_page;
                field.constant = (flags & 0x01) != 0;
                field.array = (flags & 0x02) == 0;
                field.relative = (flags & 0x04) != 0;
                report.fields.push_back(field);
                report.bits += globals.report_size * globals.report_count;
            } else if (tag == 0xA) {
                ++depth;
                ++layout.collections_opened;
            } else if (tag == 0xC) {
                if (depth == 0) throw std::runtime_error("End Collection without Collection");
                --depth;
                ++layout.collections_closed;
            } else {
                throw std::runtime_error("unknown main item");
            }
        } else if (type == 1) {  // global
            switch (tag) {
                case 0x0: globals.usage_page = static_cast<std::uint16_t>(unsignedData(data)); break;
                case 0x1: globals.logical_min = signedData(data); break;
                case 0x2:
                    // A maximum is signed only when the minimum is negative (6.2.2.7 remarks).
                    globals.logical_max = globals.logical_min < 0 ? signedData(data)
                                                                  : static_cast<std::int32_t>(unsignedData(data));
                    break;
                case 0x3: case 0x4: case 0x5: case 0x6: break;  // physical range, unit exponent, unit
                case 0x7: globals.report_size = unsignedData(data); break;
                case 0x8:
                    globals.report_id = static_cast<std::uint8_t>(unsignedData(data));
                    if (globals.report_id == 0) throw std::runtime_error("report id 0 is reserved");
                    break;
                case 0x9: globals.report_count = unsignedData(data); break;
                case 0xA: stack.push_back(globals); break;
                case 0xB:
                    if (stack.empty()) throw std::runtime_error("Pop without Push");
                    globals = stack.back();
                    stack.pop_back();
                    break;
                default: throw std::runtime_error("unknown global item");
            }
        } else if (type == 2) {
            // Local items (usages, usage ranges) do not change the layout.
        } else {
            throw std::runtime_error("reserved item type");
        }
    }
    if (depth != 0) throw std::runtime_error("collections left open");
    layout.unmatched_pushes = static_cast<int>(stack.size());
    return layout;
}

// The value of one field at a report's bits (the bytes after the id), sign-extended when the
// field's logical minimum is negative.
inline std::int64_t fieldValue(std::span<const std::uint8_t> bits, const Field& field, std::uint32_t index) {
    const std::uint32_t start = field.bit_offset + index * field.size;
    std::uint64_t raw = 0;
    for (std::uint32_t bit = 0; bit < field.size; ++bit) {
        const std::uint32_t at = start + bit;
        if ((bits[at / 8] >> (at % 8)) & 1u) raw |= std::uint64_t{1} << bit;
    }
    if (field.logical_min < 0 && field.size < 64 && (raw >> (field.size - 1)) & 1u)
        return static_cast<std::int64_t>(raw) - (std::int64_t{1} << field.size);
    return static_cast<std::int64_t>(raw);
}

// Why an input report as written on the interrupt channel (A1, id, fields) does not follow the
// layout; nothing when it does.
inline std::optional<std::string> checkInputReport(const Layout& layout, std::span<const std::uint8_t> report) {
    if (report.size() < 2 || report[0] != 0xA1) return "not a DATA Input transaction";
    const auto found = layout.input.find(report[1]);
    if (found == layout.input.end()) return "undeclared report id " + std::to_string(report[1]);
    const Report& declared = found->second;
    if (report.size() != 2 + declared.bytes())
        return "report " + std::to_string(report[1]) + " is " + std::to_string(report.size()) + " bytes, declared " +
               std::to_string(2 + declared.bytes());
    const auto bits = report.subspan(2);
    for (const Field& field : declared.fields) {
        for (std::uint32_t i = 0; i < field.count; ++i) {
            const std::int64_t value = fieldValue(bits, field, i);
            if (field.constant) {
                if (value != 0) return "constant padding is not zero in report " + std::to_string(report[1]);
                continue;
            }
            // An array slot of 0 means "no usage", which hosts accept whatever the minimum.
            if (field.array && value == 0) continue;
            if (value < field.logical_min || value > field.logical_max)
                return "value " + std::to_string(value) + " outside " + std::to_string(field.logical_min) + ".." +
                       std::to_string(field.logical_max) + " in report " + std::to_string(report[1]);
        }
    }
    return std::nullopt;
}

}  // namespace hid_walker
