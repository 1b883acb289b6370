#include "core/mouse_input_data.hpp"

#include "core/record_list.hpp"

namespace core {

Result<MOUSE_INPUT_DATA> parseMouseInputData(ByteView bytes) {
    if (bytes.size() < MOUSE_INPUT_DATA::kSize) return makeError(std::errc::message_size, "parse MOUSE_INPUT_DATA");
    const std::uint8_t* p = bytes.data();
    MOUSE_INPUT_DATA record;
    record.unit_id = loadLe16(p + MOUSE_INPUT_DATA::kUnitIdOffset);
    record.flags = loadLe16(p + MOUSE_INPUT_DATA::kFlagsOffset);
    record.button_flags = loadLe16(p + MOUSE_INPUT_DATA::kButtonFlagsOffset);
    record.button_data = loadLe16(p + MOUSE_INPUT_DATA::kButtonDataOffset);
    record.raw_buttons = loadLe32(p + MOUSE_INPUT_DATA::kRawButtonsOffset);
    record.last_x = static_cast<std::int32_t>(loadLe32(p + MOUSE_INPUT_DATA::kLastXOffset));
    record.last_y = static_cast<std::int32_t>(loadLe32(p + MOUSE_INPUT_DATA::kLastYOffset));
    record.extra_information = loadLe32(p + MOUSE_INPUT_DATA::kExtraInformationOffset);
    return record;
}

std::array<std::uint8_t, MOUSE_INPUT_DATA::kSize> serialize(const MOUSE_INPUT_DATA& record) {
    std::array<std::uint8_t, MOUSE_INPUT_DATA::kSize> out{};
    std::uint8_t* p = out.data();
    storeLe16(p + MOUSE_INPUT_DATA::kUnitIdOffset, record.unit_id);
    storeLe16(p + MOUSE_INPUT_DATA::kFlagsOffset, record.flags);
    storeLe16(p + MOUSE_INPUT_DATA::kButtonFlagsOffset, record.button_flags);
    storeLe16(p + MOUSE_INPUT_DATA::kButtonDataOffset, record.button_data);
    storeLe32(p + MOUSE_INPUT_DATA::kRawButtonsOffset, record.raw_buttons);
    storeLe32(p + MOUSE_INPUT_DATA::kLastXOffset, static_cast<std::uint32_t>(record.last_x));
    storeLe32(p + MOUSE_INPUT_DATA::kLastYOffset, static_cast<std::uint32_t>(record.last_y));
    storeLe32(p + MOUSE_INPUT_DATA::kExtraInformationOffset, record.extra_information);
    return out;
}

Result<std::vector<MOUSE_INPUT_DATA>> parseMouseInputDataList(ByteView bytes) {
    return parseRecordList<MOUSE_INPUT_DATA>(bytes, parseMouseInputData, "MOUSE_INPUT_DATA");
}

Bytes serialize(const std::vector<MOUSE_INPUT_DATA>& records) { return serializeRecordList(records); }

}  // namespace core
