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

void LockTable::dropLapsed() const {
    const auto now = settings_.now();
    std::erase_if(locks_, [now](const auto& entry) { return entry.second.expiry <= now; });
}

void LockTable::add(const std::string& token, const std::string& path, std::chrono::seconds timeout) {
    const std::lock_guard lock(mutex_);
    dropLapsed();
    locks_[token] = Lock{path, settings_.now() + timeout};
}

bool LockTable::refresh(const std::string& token, const std::string& path, std::chrono::seconds timeout) {
    const std::lock_guard lock(mutex_);
    dropLapsed();
    const auto found = locks_.find(token);
    if (found == locks_.end() || !lockCovers(found->second.path, path)) return false;
    found->second.expiry = settings_.now() + timeout;
    return true;
}

bool LockTable::remove(const std::string& token, const std::string& path) {
    const std::lock_guard lock(mutex_);
    dropLapsed();
    const auto found = locks_.find(token);
    if (found == locks_.end() || !lockCovers(found->second.path, path)) return false;
    locks_.erase(found);
    return true;
}

void LockTable::removeBelow(const std::string& path) {
    const std::lock_guard lock(mutex_);
    std::erase_if(locks_, [&path](const auto& entry) { return lockCovers(path, entry.second.path); });
}

void LockTable::clear() {
    const std::lock_guard lock(mutex_);
    locks_.clear();
}

bool LockTable::admits(const std::string& path, const std::vector<std::string>& presented) const {
    const std::lock_guard lock(mutex_);
    dropLapsed();
    return std::all_of(locks_.begin(), locks_.end(), [&](const auto& entry) {
        return !lockCovers(entry.second.path, path) ||
               std::find(presented.begin(), presented.end(), entry.first) != presented.end();
    });
}

bool LockTable::locksBelow(const std::string& path, const std::vector<std::string>& presented) const {
    const std::lock_guard lock(mutex_);
    dropLapsed();
    return std::any_of(locks_.begin(), locks_.end(), [&](const auto& entry) {
        return entry.second.path != path && lockCovers(path, entry.second.path) &&
               std::find(presented.begin(), presented.end(), entry.first) == presented.end();
    });
}

bool LockTable::conflicts(const std::string& path) const {
    const std::lock_guard lock(mutex_);
    dropLapsed();
    return std::any_of(locks_.begin(), locks_.end(), [&](const auto& entry) {
        return lockCovers(entry.second.path, path) || lockCovers(path, entry.second.path);
    });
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
