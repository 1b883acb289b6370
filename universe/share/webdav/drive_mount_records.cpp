#include "universe/share/webdav/drive_mount_records.hpp"

namespace Velmar::Http {

DriveMountRecords::DriveMountRecords(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) entries_.push_back(std::make_unique<Entry>());
}

DriveMountRecord DriveMountRecords::read(std::size_t slot) const {
    const Entry& entry = *entries_.at(slot);
    const std::lock_guard lock(entry.mutex);
    return entry.record;
}

void DriveMountRecords::write(std::size_t slot, DriveMountRecord record) {
    Entry& entry = *entries_.at(slot);
    const std::lock_guard lock(entry.mutex);
    entry.record = std::move(record);
}

void DriveMountRecords::withRecord(std::size_t slot, const std::function<void(const DriveMountRecord&)>& action) const {
    const Entry& entry = *entries_.at(slot);
    const std::lock_guard lock(entry.mutex);
    action(entry.record);
}

std::optional<std::pair<std::size_t, std::uint16_t>> DriveMountRecords::findHost(std::string_view host_name) const {
    for (std::size_t slot = 0; slot < entries_.size(); ++slot) {
        const std::lock_guard lock(entries_[slot]->mutex);
        if (entries_[slot]->record.host_name == host_name) return std::pair{slot, entries_[slot]->record.port};
    }
    return std::nullopt;
}

std::string DriveMountRecords::FindHostNameByDriveLetter(char letter) const {
    if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return {};
    for (const auto& entry : entries_) {
        const std::lock_guard lock(entry->mutex);
        if (entry->record.letter == letter && !entry->record.host_name.empty()) return entry->record.host_name;
    }
    return {};
}

}  // namespace Velmar::Http
