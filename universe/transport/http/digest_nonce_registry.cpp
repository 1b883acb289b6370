#include "universe/transport/http/digest_nonce_registry.hpp"

#include "platform/random.hpp"

#include <algorithm>

namespace Velmar::Http {

DigestNonceRegistry::DigestNonceRegistry(std::chrono::milliseconds lifetime, Clock clock, RandomSource random,
                                         std::size_t capacity)
    : lifetime_(lifetime),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      random_(random ? std::move(random) : RandomSource(platform::randomBytes)),
      capacity_(std::max<std::size_t>(capacity, 1)) {}

std::optional<std::string> DigestNonceRegistry::issue() {
    platform::Uuid bytes{};
    if (!random_(bytes)) return std::nullopt;
    // Version 4 UUID form: peers have always seen 36-character nonces.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    std::string nonce = platform::uuidText(bytes);
    NonceText key{};
    std::copy_n(nonce.begin(), key.size(), key.begin());
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    makeRoom(now);
    const auto expiry = now + lifetime_;
    auto [entry, inserted] = entries_.try_emplace(key);
    entry->second = Entry{expiry, 0, {}};
    if (inserted) order_.push_back({&entry->first, expiry});
    return nonce;
}

std::unordered_map<DigestNonceRegistry::NonceText, DigestNonceRegistry::Entry, DigestNonceRegistry::NonceHash>::iterator
DigestNonceRegistry::find(const std::string& nonce) {
    NonceText key{};
    if (nonce.size() != key.size()) return entries_.end();
    std::copy(nonce.begin(), nonce.end(), key.begin());
    return entries_.find(key);
}

bool DigestNonceRegistry::isKnown(const std::string& nonce) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    const auto it = find(nonce);
    return it != entries_.end() && now < it->second.expiry;
}

bool DigestNonceRegistry::accept(const std::string& nonce, std::int64_t count) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    const auto it = find(nonce);
    if (it == entries_.end() || now >= it->second.expiry) return false;
    Entry& entry = it->second;
    if (count > entry.highest) {
        const auto ahead = static_cast<std::uint64_t>(count - entry.highest);
        entry.counts = ahead >= kCountWindow ? std::bitset<kCountWindow>() : entry.counts << ahead;
        entry.highest = count;
        entry.counts.set(0);
    } else {
        const auto behind = static_cast<std::uint64_t>(entry.highest - count);
        if (behind >= kCountWindow || entry.counts.test(behind)) return false;
        entry.counts.set(behind);
    }
    entry.expiry = now + lifetime_;
    return true;
}

void DigestNonceRegistry::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    order_.clear();
}

std::size_t DigestNonceRegistry::size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// Looks only at the front of the queue: each nonce is queued once per issue and once more per
// use, so the work stays constant per operation on average, however many nonces are held.
void DigestNonceRegistry::makeRoom(std::chrono::steady_clock::time_point now) {
    while (!order_.empty()) {
        const bool full = order_.size() >= capacity_;
        if (!full && order_.front().expiry > now) return;
        const Queued oldest = order_.front();
        order_.pop_front();
        const auto it = entries_.find(*oldest.nonce);
        const auto expiry = it->second.expiry;
        if (expiry > oldest.expiry && expiry > now) {
            order_.push_back({oldest.nonce, expiry});
            continue;
        }
        entries_.erase(it);
    }
}

}  // namespace Velmar::Http
