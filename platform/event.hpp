#pragma once

#include "core/result.hpp"

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

namespace platform {

// A Windows-style event: manual reset (stays set until reset, wakes every waiter) or automatic
// reset (each set wakes exactly one waiter). A named event lives under the root's run/events/
// folder as a one-byte state file, so another process (the launcher, velmar-sim, the desktop
// program) can open, set and reset it; it exists while some process holds it open, like its
// Windows counterpart, and its file goes with its last holder. Every operation may be called from
// any thread.
class Event {
public:
    enum class Reset { manual, automatic };
    // Who may open a named event: its owner only, or every local user (BUILTIN\Users).
    enum class Access { owner, localUsers };

    static std::shared_ptr<Event> create(Reset reset, bool initially_set);
    // Creates the named event, or opens it when a live one of that name exists (its state is kept).
    static core::Result<std::shared_ptr<Event>> createNamed(const std::filesystem::path& events_dir,
                                                            const std::string& name, Reset reset,
                                                            bool initially_set, Access access);
    // Fails with no_such_file_or_directory unless some process holds the event open.
    static core::Result<std::shared_ptr<Event>> openNamed(const std::filesystem::path& events_dir,
                                                          const std::string& name);
    // Names that cannot be file names (empty, '/', "." or "..") are refused.
    static bool isValidName(const std::string& name);

    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    bool isSet() const;
    // Blocks until the event is set (consuming it for an automatic one) or the time runs out.
    bool waitFor(std::chrono::milliseconds timeout);

    const std::string& name() const;

    struct State;

private:
    explicit Event(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
    friend class EventWaiter;
};

// One asynchronous wait at a time on an event, completing on the given executor, like a Windows
// object handle bound to an io_context: a pending wait counts as work of that executor, a cancel
// completes the wait with operation_aborted.
class EventWaiter {
public:
    using Handler = std::function<void(std::error_code)>;

    EventWaiter(asio::any_io_executor executor, std::shared_ptr<Event> event);
    ~EventWaiter();
    EventWaiter(const EventWaiter&) = delete;
    EventWaiter& operator=(const EventWaiter&) = delete;

    void asyncWait(Handler handler);
    void cancel();
    const std::shared_ptr<Event>& event() const { return event_; }

private:
    asio::any_io_executor executor_;
    std::shared_ptr<Event> event_;
    std::uint64_t id_;
};

}  // namespace platform
