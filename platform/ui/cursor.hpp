#pragma once

#include "platform/ui/types.hpp"

#include <atomic>
#include <cstdint>

namespace platform::ui {

// The pointer's shape as SetCursor keeps it: one per process, a system cursor by its id (the
// host shows the X cursor of the same role). 0 is no cursor set yet.
using HCursor = std::uintptr_t;
inline constexpr std::uint32_t IDC_ARROW = 32512;
inline constexpr std::uint32_t IDC_NO = 32648;

namespace detail {
inline std::atomic<HCursor> g_cursor{0};
}  // namespace detail

// LoadCursor(NULL, id): the system cursor's handle, 0 for an id this layer does not know.
inline HCursor loadCursor(std::uint32_t id) { return id == IDC_ARROW || id == IDC_NO ? HCursor{id} : HCursor{0}; }
// SetCursor: answers the previous cursor.
inline HCursor setCursor(HCursor cursor) { return detail::g_cursor.exchange(cursor); }
inline HCursor currentCursor() { return detail::g_cursor.load(); }

}  // namespace platform::ui
