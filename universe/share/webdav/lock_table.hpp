#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Velmar::Http {

// The engine's WebDAV write locks: token to locked path (native, absolute, without a final "/").
// A lock covers its path and everything below it on a component boundary, so a lock on /a leaves
// /ab.txt alone. Locks lapse at their expiry; every call first drops the lapsed ones. One mutex
// guards each call; any server thread may call.
class LockTable {
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        // The longest time-out granted: longer, infinite, missing or malformed requests get it.
        std::chrono::seconds longest_timeout{3600};
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
    };

    LockTable() : LockTable(Settings{}) {}
    explicit LockTable(Settings settings) : settings_(std::move(settings)) {}

    // The time-out granted for a "timeout" header: the first "Second-N" it lists, capped.
    std::chrono::seconds grantedTimeout(std::string_view header) const;

    void add(const std::string& token, const std::string& path, std::chrono::seconds timeout);
    // Renews the lock of `token` when it covers `path`; false when there is no such lock.
    bool refresh(const std::string& token, const std::string& path, std::chrono::seconds timeout);
    // Removes the lock of `token` when it covers `path`; false (and the lock stays) otherwise.
    bool remove(const std::string& token, const std::string& path);
    // Removes every lock on `path` or below it: what they locked is gone.
    void removeBelow(const std::string& path);
    void clear();

    // Whether every lock covering `path` has its token among `presented`: the gate a change of
    // the path must pass. A path that no lock covers passes.
    bool admits(const std::string& path, const std::vector<std::string>& presented) const;
    // Whether a lock strictly below `path` has a token missing from `presented`: removing or
    // replacing the folder would take that resource away.
    bool locksBelow(const std::string& path, const std::vector<std::string>& presented) const;
    // Whether a lock lies on `path`, above it or below it: a new exclusive lock there conflicts.
    bool conflicts(const std::string& path) const;

private:
    struct Lock {
        std::string path;
        Clock::time_point expiry;
    };
    void dropLapsed() const;

    Settings settings_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, Lock> locks_;
};

// Whether `path` is `locked` or lies below it.
bool lockCovers(const std::string& locked, const std::string& path);

// The state tokens an "If" header presents (RFC 4918, section 10.4), tagged lists or not, in
// order; a token under "Not" and entity tags are not counted.
std::vector<std::string> presentedLockTokens(std::string_view if_header);

}  // namespace Velmar::Http
