#include "platform/event_handle.hpp"

#include <mutex>
#include <unordered_map>

namespace platform {
namespace {

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, std::shared_ptr<Event>> events;
    // Like kernel handles: multiples of four, never 0, never reused within a run.
    std::uint64_t next = 0x104;
};

HandleTable& table() {
    static auto* handles = new HandleTable();  // outlives static destructors that may close handles
    return *handles;
}

}  // namespace

EventHandle::EventHandle(std::shared_ptr<Event> event) : event_(std::move(event)) {
    auto& handles = table();
    std::lock_guard lock(handles.mutex);
    value_ = handles.next;
    handles.next += 4;
    handles.events.emplace(value_, event_);
}

EventHandle::~EventHandle() {
    auto& handles = table();
    std::lock_guard lock(handles.mutex);
    handles.events.erase(value_);
}

std::shared_ptr<Event> EventHandle::resolve(std::uint64_t value) {
    auto& handles = table();
    std::lock_guard lock(handles.mutex);
    auto it = handles.events.find(value);
    return it == handles.events.end() ? nullptr : it->second;
}

}  // namespace platform
