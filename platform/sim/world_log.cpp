#include "platform/sim/world_log.hpp"

#include <algorithm>

namespace platform::sim {
namespace {

constexpr std::size_t kWorldLinesKept = 8192;

}  // namespace

WorldLog& WorldLog::instance() {
    static WorldLog log;
    return log;
}

void WorldLog::note(std::string line) {
    std::lock_guard lock(mutex_);
    if (lines_.size() == kWorldLinesKept) {
        lines_.pop_front();
        ++first_;
    }
    lines_.push_back(std::move(line));
}

std::uint64_t WorldLog::mark() const {
    std::lock_guard lock(mutex_);
    return first_ + lines_.size();
}

std::vector<std::string> WorldLog::since(std::uint64_t mark) const {
    std::lock_guard lock(mutex_);
    const std::uint64_t from = std::max(mark, first_) - first_;
    if (from >= lines_.size()) return {};
    return {lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end()};
}

}  // namespace platform::sim
