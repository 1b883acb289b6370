#pragma once

#include "platform/event.hpp"

#include <cstdint>
#include <memory>

namespace platform {

// A handle value for an event, as Windows code hands one to a driver inside an I/O buffer: valid
// in this process while the EventHandle lives. A driver that resolved it keeps its own reference,
// as a kernel driver does after ObReferenceObjectByHandle.
class EventHandle {
public:
    explicit EventHandle(std::shared_ptr<Event> event);
    ~EventHandle();
    EventHandle(const EventHandle&) = delete;
    EventHandle& operator=(const EventHandle&) = delete;

    std::uint64_t value() const { return value_; }
    const std::shared_ptr<Event>& event() const { return event_; }

    // The event behind a handle value of this process, or null for a value that names none.
    static std::shared_ptr<Event> resolve(std::uint64_t value);

private:
    std::shared_ptr<Event> event_;
    std::uint64_t value_;
};

}  // namespace platform
