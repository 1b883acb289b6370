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
// /ab.txt alone. Locks lapse at their expiry; every call first drops the lapsed ones. Locks are
// found by their path and lapse through their expiry, so a call costs the same however many
// other paths are locked, and each peer may hold only so many. One mutex guards each call; any
// server thread may call.
class LockTable {
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        // The longest time-out granted: longer, infinite, missing or malformed requests get it.
        std::chrono::seconds longest_timeout{3600};
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
        // How many locks one peer, and all peers together, may hold. A client locks the files it
        // has open; far more are a peer filling the table.
        std::size_t most_per_peer = 1000;
        std::size_t most_in_total = 4000;
    };

    LockTable() : LockTable(Settings{}) {}
    explicit LockTable(Settings settings) : settings_(std::move(settings)) {}

    // The time-out granted for a "timeout" header: the first "Second-N" it lists, capped.
    std::chrono::seconds grantedTimeout(std::string_view header) const;

    // Records the lock of `peer` (its device slot); false, and nothing recorded, when that peer
    // or the table holds as many locks as it may.
    bool add(const std::string& token, const std::string& path, int peer, std::chrono::seconds timeout);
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
    // How many locks are held, lapsed ones not yet dropped included.
    std::size_t size() const;

private:
    struct Lock {
        std::string path;
        Clock::time_point expiry;
        int peer = 0;
    };
    using Locks = std::map<std::string, Lock>;  // by token
    using ByPath = std::multimap<std::string, Locks::iterator>;
    using ByExpiry = std::multimap<Clock::time_point, Locks::iterator>;

    void dropLapsed() const;
    void erase(Locks::iterator lock) const;
    // Calls `visit` with each lock on `path` or above it, until it returns true; whether one did.
    bool anyCovering(const std::string& path, const std::function<bool(const std::string& token)>& visit) const;
    // The locks strictly below `path`.
    std::pair<ByPath::const_iterator, ByPath::const_iterator> below(const std::string& path) const;

    Settings settings_;
    mutable std::mutex mutex_;
    mutable Locks locks_;
    mutable ByPath by_path_;
    mutable ByExpiry by_expiry_;
    mutable std::map<int, std::size_t> per_peer_;
};

// Whether `path` is `locked` or lies below it.
bool lockCovers(const std::string& locked, const std::string& path);

// The state tokens an "If" header presents (RFC 4918, section 10.4), tagged lists or not, in
// order; a token under "Not" and entity tags are not counted.
std::vector<std::string> presentedLockTokens(std::string_view if_header);

}  // namespace Velmar::Http
