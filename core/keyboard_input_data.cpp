#include "core/keyboard_input_data.hpp"

#include "core/record_list.hpp"

namespace core {

Result<KEYBOARD_INPUT_DATA> parseKeyboardInputData(ByteView bytes) {
    if (bytes.size() < KEYBOARD_INPUT_DATA::kSize)
        return makeError(std::errc::message_size, "parse KEYBOARD_INPUT_DATA");
    const std::uint8_t* p = bytes.data();
    KEYBOARD_INPUT_DATA record;
    record.unit_id = loadLe16(p + KEYBOARD_INPUT_DATA::kUnitIdOffset);
    record.make_code = loadLe16(p + KEYBOARD_INPUT_DATA::kMakeCodeOffset);
    record.flags = loadLe16(p + KEYBOARD_INPUT_DATA::kFlagsOffset);
    record.reserved = loadLe16(p + KEYBOARD_INPUT_DATA::kReservedOffset);
    record.extra_information = loadLe32(p + KEYBOARD_INPUT_DATA::kExtraInformationOffset);
    return record;
}

std::array<std::uint8_t, KEYBOARD_INPUT_DATA::kSize> serialize(const KEYBOARD_INPUT_DATA& record) {
    std::array<std::uint8_t, KEYBOARD_INPUT_DATA::kSize> out{};
    std::uint8_t* p = out.data();
    storeLe16(p + KEYBOARD_INPUT_DATA::kUnitIdOffset, record.unit_id);
    storeLe16(p + KEYBOARD_INPUT_DATA::kMakeCodeOffset, record.make_code);
    storeLe16(p + KEYBOARD_INPUT_DATA::kFlagsOffset, record.flags);
    storeLe16(p + KEYBOARD_INPUT_DATA::kReservedOffset, record.reserved);
    storeLe32(p + KEYBOARD_INPUT_DATA::kExtraInformationOffset, record.extra_information);
    return out;
}

Result<std::vector<KEYBOARD_INPUT_DATA>> parseKeyboardInputDataList(ByteView bytes) {
    return parseRecordList<KEYBOARD_INPUT_DATA>(bytes, parseKeyboardInputData, "KEYBOARD_INPUT_DATA");
}

Bytes serialize(const std::vector<KEYBOARD_INPUT_DATA>& records) { return serializeRecordList(records); }

}  // namespace core
