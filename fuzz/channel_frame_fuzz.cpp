// Feeds arbitrary bytes to the control receivers of both ends and to the data receiver, whole and
// cut in two. Traps when the two feeds deliver different frames or a frame breaks its own rules.
#include "core/control_frame.hpp"
#include "core/data_frame.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

std::string parseControl(core::ControlEnd end, core::ByteView bytes, std::size_t cut) {
    std::string summary;
    core::ControlFrameParser parser(end, [&](std::uint8_t type, std::uint32_t length, core::ByteView payload) {
        const bool fixed = !(type & core::ControlFrame::kAllocateBit);
        if (payload.size() > length || (fixed && payload.size() > core::ControlFrame::kFixedPayloadSize))
            __builtin_trap();
        summary += std::to_string(type) + ":" + std::to_string(length) + ":";
        summary.append(payload.begin(), payload.end());
        summary += '|';
    });
    parser.feed(bytes.first(cut));
    parser.feed(bytes.subspan(cut));
    return summary;
}

std::string parseData(core::ByteView bytes, std::size_t cut) {
    std::string summary;
    core::DataFrameParser parser([&](std::uint8_t type, core::Bytes&& payload) {
        if (payload.size() > core::DataFrame::kMaxPayload) __builtin_trap();
        summary += std::to_string(type) + ":";
        summary.append(payload.begin(), payload.end());
        summary += '|';
    });
    parser.feed(bytes.first(cut));
    parser.feed(bytes.subspan(cut));
    return summary;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const core::ByteView bytes(data + 1, size - 1);
    const std::size_t cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
    for (const auto end : {core::ControlEnd::server, core::ControlEnd::client}) {
        if (parseControl(end, bytes, bytes.size()) != parseControl(end, bytes, cut)) __builtin_trap();
    }
    if (parseData(bytes, bytes.size()) != parseData(bytes, cut)) __builtin_trap();
    return 0;
}
