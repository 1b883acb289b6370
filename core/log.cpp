#include "core/log.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace core::log {
namespace {

Level levelFromEnvironment() {
    const char* text = std::getenv("VELMAR_LOG");
    if (text == nullptr) return Level::info;
    const std::string_view value(text);
    if (value == "trace") return Level::trace;
    if (value == "debug") return Level::debug;
    if (value == "warn") return Level::warn;
    if (value == "error") return Level::error;
    if (value == "off") return Level::off;
    return Level::info;
}

std::atomic<Level>& currentLevel() {
    static std::atomic<Level> level{levelFromEnvironment()};
    return level;
}

const char* levelName(Level level) {
    switch (level) {
        case Level::trace: return "trace";
        case Level::debug: return "debug";
        case Level::info: return "info";
        case Level::warn: return "warn";
        case Level::error: return "error";
        case Level::off: break;
    }
    return "";
}

}  // namespace

Level threshold() { return currentLevel().load(std::memory_order_relaxed); }

void setThreshold(Level level) { currentLevel().store(level, std::memory_order_relaxed); }

void write(Level level, std::string_view area, std::string_view text) {
    static std::mutex mutex;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const std::string line = fmt::format("{}.{:03} {:5} [{}] {}\n", now.count() / 1000, now.count() % 1000,
                                         levelName(level), area, text);
    std::lock_guard lock(mutex);
    std::fputs(line.c_str(), stderr);
}

}  // namespace core::log
