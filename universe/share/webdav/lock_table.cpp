#include "universe/share/webdav/lock_table.hpp"

#include <algorithm>
#include <charconv>

namespace Velmar::Http {

bool lockCovers(const std::string& locked, const std::string& path) {
    return path == locked || (path.starts_with(locked) && path.size() > locked.size() && path[locked.size()] == '/');
}

std::chrono::seconds LockTable::grantedTimeout(std::string_view header) const {
    const auto cap = settings_.longest_timeout;
    // The first entry of the list is the client's preference; later ones are fall-backs.
    const std::string_view first = header.substr(0, std::min(header.find(','), header.size()));
    constexpr std::string_view kSecond = "second-";
    std::string_view text = first;
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.size() <= kSecond.size() ||
        !std::equal(kSecond.begin(), kSecond.end(), text.begin(),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); }))
        return cap;
    text.remove_prefix(kSecond.size());
    std::uint64_t seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || seconds == 0) return cap;
    return seconds >= static_cast<std::uint64_t>(cap.count()) ? cap : std::chrono::seconds(seconds);
}

namespace {

bool presents(const std::vector<std::string>& presented, const std::string& token) {
    return std::find(presented.begin(), presented.end(), token) != presented.end();
}

// Drops the lock's own entry among the index's entries under `key`: several locks may share one.
template <typename Index, typename Key, typename Lock>
void eraseEntry(Index& index, const Key& key, Lock lock) {
    const auto [first, last] = index.equal_range(key);
    for (auto it = first; it != last; ++it)
        if (it->second == lock) {
            index.erase(it);
            return;
        }
}

}  // namespace

void LockTable::erase(Locks::iterator lock) const {
    eraseEntry(by_path_, lock->second.path, lock);
    eraseEntry(by_expiry_, lock->second.expiry, lock);
    if (--per_peer_[lock->second.peer] == 0) per_peer_.erase(lock->second.peer);
    locks_.erase(lock);
}

void LockTable::dropLapsed() const {
    const auto now = settings_.now();
    while (!by_expiry_.empty() && by_expiry_.begin()->first <= now) erase(by_expiry_.begin()->second);
}

bool LockTable::anyCovering(const std::string& path, const std::function<bool(const std::string&)>& visit) const {
    // The path itself, then each folder above it: every name a covering lock can have.
    for (std::size_t end = path.size(); end != 0 && end != std::string::npos; end = path.rfind('/', end - 1)) {
        const auto on_path = by_path_.equal_range(path.substr(0, end));
        for (auto it = on_path.first; it != on_path.second; ++it)
            if (visit(it->second->first)) return true;
    }
    return false;
}

std::pair<LockTable::ByPath::const_iterator, LockTable::ByPath::const_iterator> LockTable::below(
    const std::string& path) const {
    // Names below the path sort between "path/" and "path0", '0' following '/'.
    return {by_path_.lower_bound(path + "/"), by_path_.lower_bound(path + "0")};
}

bool LockTable::add(const std::string& token, const std::string& path, int peer, std::chrono::seconds timeout) {
    const std::lock_guard lock(mutex_);
    dropLapsed();
    if (const auto found = locks_.find(token); found != locks_.end()) erase(found);
    const auto held = per_peer_.find(peer);
    if (locks_.size() >= settings_.most_in_total ||
        (held != per_peer_.end() && held->second >= settings_.most_per_peer))
        return false;
    const auto expiry = settings_.now() + timeout;
    const auto added = locks_.emplace(token, Lock{path, expiry, peer}).first;
    by_path_.emplace(path, added);
    by_expiry_.emplace(expiry, added);
    ++per_peer_[peer];
    return true;
}

bool LockTable::refresh(const std::string& token, const std::string& path, std::chrono::seconds timeout) {
    const std::lock_guard lock(mutex_);
    dropLapsed();
    const auto found = locks_.find(token);
    if (found == locks_.end() || !lockCovers(found->second.path, path)) return false;
    eraseEntry(by_expiry_, found->second.expiry, found);
    found->second.expiry = settings_.now() + timeout;
    by_expiry_.emplace(found->second.expiry, found);
    return true;
}

bool LockTable::remove(const std::string& token, const std::string& path) {
    const std::lock_guard lock(mutex_);
    dropLapsed();
    const auto found = locks_.find(token);
    if (found == locks_.end() || !lockCovers(found->second.path, path)) return false;
    erase(found);
    return true;
}

void LockTable::removeBelow(const std::string& path) {
    const std::lock_guard lock(mutex_);
    std::vector<Locks::iterator> gone;
    const auto on_path = by_path_.equal_range(path);
    for (auto it = on_path.first; it != on_path.second; ++it) gone.push_back(it->second);
    const auto [first, last] = below(path);
    for (auto it = first; it != last; ++it) gone.push_back(it->second);
    for (const auto lock_entry : gone) erase(lock_entry);
}

void LockTable::clear() {
    const std::lock_guard lock(mutex_);
    by_path_.clear();
    by_expiry_.clear();
    per_peer_.clear();
    locks_.clear();
}

std::size_t LockTable::size() const {
    const std::lock_guard lock(mutex_);
    return locks_.size();
}

bool LockTable::admits(const std::string& path, const std::vector<std::string>& presented) const {
    const std::lock_guard lock(mutex_);
    dropLapsed();
    return !anyCovering(path, [&](const std::string& token) { return !presents(presented, token); });
}

bool LockTable::locksBelow(const std::string& path, const std::vector<std::string>& presented) const {
    const std::lock_guard lock(mutex_);
    dropLapsed();
    const auto [first, last] = below(path);
    return std::any_of(first, last, [&](const auto& entry) { return !presents(presented, entry.second->first); });
}

bool LockTable::conflicts(const std::string& path) const {
    const std::lock_guard lock(mutex_);
    dropLapsed();
    const auto [first, last] = below(path);
    return first != last || anyCovering(path, [](const std::string&) { return true; });
}

std::vector<std::string> presentedLockTokens(std::string_view header) {
    std::vector<std::string> tokens;
    bool in_list = false;
    bool negated = false;
    std::size_t i = 0;
    while (i < header.size()) {
        const char c = header[i];
        if (c == '(') {
            in_list = true;
            negated = false;
            ++i;
        } else if (c == ')') {
            in_list = false;
            ++i;
        } else if (c == '<' || c == '[') {
            const std::size_t end = header.find(c == '<' ? '>' : ']', i + 1);
            if (end == std::string_view::npos) break;
            // Outside a list "<...>" is a resource tag; inside, a state token. Entity tags count for nothing.
            if (c == '<' && in_list && !negated) tokens.emplace_back(header.substr(i + 1, end - i - 1));
            negated = false;
            i = end + 1;
        } else if (in_list && header.substr(i, 3) == "Not" &&
                   (i + 3 == header.size() || header[i + 3] == ' ' || header[i + 3] == '<' || header[i + 3] == '[')) {
            negated = true;
            i += 3;
        } else {
            ++i;
        }
    }
    return tokens;
}

}  // namespace Velmar::Http
