#include "core/kb_filter_event_table.hpp"

namespace core {

Result<KbFilterEventTable> parseKbFilterEventTable(ByteView bytes) {
    if (bytes.size() < KbFilterEventTable::kSize) return makeError(std::errc::message_size, "parse KbFilterEventTable");
    if (loadLe32(bytes.data() + KbFilterEventTable::kCountOffset) != KbFilterEventTable::kCount)
        return makeError(std::errc::invalid_argument, "parse KbFilterEventTable count");
    KbFilterEventTable table;
    for (std::size_t i = 0; i < KbFilterEventTable::kCount; ++i)
        table.handles[i] = loadLe64(bytes.data() + KbFilterEventTable::kHandlesOffset + 8 * i);
    return table;
}

std::array<std::uint8_t, KbFilterEventTable::kSize> serialize(const KbFilterEventTable& table) {
    std::array<std::uint8_t, KbFilterEventTable::kSize> out{};
    storeLe32(out.data() + KbFilterEventTable::kCountOffset, KbFilterEventTable::kCount);
    for (std::size_t i = 0; i < KbFilterEventTable::kCount; ++i)
        storeLe64(out.data() + KbFilterEventTable::kHandlesOffset + 8 * i, table.handles[i]);
    return out;
}

}  // namespace core
