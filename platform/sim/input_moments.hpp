#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::sim {

// When input records were typed on a filter driver stand-in's device and when records were
// injected into it, on the monotonic clock that every process of the machine shares. A benchmark
// times a record's road from one program's driver to another's by these moments, so how often it
// asks does not bound what it measures. Thread-safe.
class InputMoments {
public:
    enum class Kind { fed, injected };

    // Notes the present moment.
    void note(Kind kind);
    // velmar-sim's "moments fed" and "moments injected": the reply with one count of nanoseconds
    // per line, oldest first; nothing for another command. With a number N after the kind, only
    // the moments after the first N noted since the start: a watcher that asks again and again
    // gets what is new, not the whole record.
    std::optional<std::string> command(const std::vector<std::string>& words) const;

private:
    mutable std::mutex mutex_;
    std::array<std::vector<std::int64_t>, 2> moments_;
    std::array<std::uint64_t, 2> noted_{};  // since the start, also those no longer kept
};

}  // namespace platform::sim
