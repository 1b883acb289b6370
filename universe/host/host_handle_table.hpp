#pragma once

#include "platform/event.hpp"

#include <array>
#include <chrono>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace Velmar::Host {

// The worker's eleven manual-reset events, created or opened once per process and handed to every
// engine run. Entries 0, 9 and 10 belong to the launcher, 4 and 5 are shared with the desktop program.
enum class HostHandle : std::size_t {
    ExitEvent = 0,
    StopEvent = 1,
    RestartEvent = 2,
    EngineFinishedEvent = 3,
    HtmlFormatEvent = 4,
    RichTextFormatEvent = 5,
    PairingKeysWatchEvent = 6,
    BthEnumWatchEvent = 7,
    WindowReadyEvent = 8,
    ControlEvent = 9,
    ControlTwinEvent = 10,
};
inline constexpr std::size_t kHostHandleCount = 11;

struct HostHandleTable {
    std::array<std::shared_ptr<platform::Event>, kHostHandleCount> events;

    std::shared_ptr<platform::Event>& operator[](HostHandle handle) { return events[static_cast<std::size_t>(handle)]; }
    const std::shared_ptr<platform::Event>& operator[](HostHandle handle) const {
        return events[static_cast<std::size_t>(handle)];
    }
};

// 1: a restart was asked for; 0: the engine stopped for the exit event; -1 while an engine runs.
using RestartWord = std::atomic<std::int32_t>;

// How long the worker pauses before it ends after a failure, so a launcher that restarts it at
// once does not spin.
inline constexpr std::chrono::milliseconds kFailurePause{2000};

// Closes every entry; after a negative result it waits kFailurePause. Returns the result unchanged.
int CloseHostHandles(HostHandleTable& table, int result);

// Creates entries 4 and 5 as named manual-reset events that any local user may set and reset.
bool CreateSharedEvents(HostHandleTable& table, const std::filesystem::path& events_dir, const std::string& name_a,
                        const std::string& name_b);

// The two steps of every restart request, in this order: set RestartEvent, then turn the word
// from -1 to 1. A word that is already 0 (an exit under way) stays 0: the exit wins.
void RequestEngineRestart(HostHandleTable& table, RestartWord& word);

}  // namespace Velmar::Host
