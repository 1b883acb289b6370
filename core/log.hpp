#pragma once

#include <fmt/format.h>

#include <string_view>

// One small logger for both programs. Never pass key material, passwords, clipboard or file
// contents or keystrokes: input is logged by kind and count only.
namespace core::log {

enum class Level { trace, debug, info, warn, error, off };

// The level comes from VELMAR_LOG (trace|debug|info|warn|error|off) at first use; info by default.
Level threshold();
void setThreshold(Level level);
void write(Level level, std::string_view area, std::string_view text);

template <class... Args>
void at(Level level, std::string_view area, fmt::format_string<Args...> format, Args&&... args) {
    if (level < threshold()) return;
    write(level, area, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void trace(std::string_view area, fmt::format_string<Args...> f, Args&&... a) { at(Level::trace, area, f, std::forward<Args>(a)...); }
template <class... Args>
void debug(std::string_view area, fmt::format_string<Args...> f, Args&&... a) { at(Level::debug, area, f, std::forward<Args>(a)...); }
template <class... Args>
void info(std::string_view area, fmt::format_string<Args...> f, Args&&... a) { at(Level::info, area, f, std::forward<Args>(a)...); }
template <class... Args>
void warn(std::string_view area, fmt::format_string<Args...> f, Args&&... a) { at(Level::warn, area, f, std::forward<Args>(a)...); }
template <class... Args>
void error(std::string_view area, fmt::format_string<Args...> f, Args&&... a) { at(Level::error, area, f, std::forward<Args>(a)...); }

}  // namespace core::log
