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

std::optional<std::string> DigestNonceRegistry::issue(Owner owner) {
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
    auto [entry, inserted] = store_->entries.try_emplace(key);
    entry->second = Entry{expiry, 0, {}, owner};
    if (inserted) store_->order.push_back({&entry->first, expiry});
    if (owner) {
        const NonceText*& held = store_->outstanding[owner];
        if (held && held != &entry->first) store_->entries.find(*held)->second.owner = nullptr;
        held = &entry->first;
    }
    return nonce;
}

void DigestNonceRegistry::release(Owner owner) {
    std::lock_guard lock(mutex_);
    const auto held = store_->outstanding.find(owner);
    if (held == store_->outstanding.end()) return;
    store_->entries.find(*held->second)->second.owner = nullptr;
    store_->outstanding.erase(held);
}

DigestNonceRegistry::Entries::iterator DigestNonceRegistry::find(const std::string& nonce) {
    NonceText key{};
    if (nonce.size() != key.size()) return store_->entries.end();
    std::copy(nonce.begin(), nonce.end(), key.begin());
    return store_->entries.find(key);
}

bool DigestNonceRegistry::isKnown(const std::string& nonce) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    const auto it = find(nonce);
    return it != store_->entries.end() && now < it->second.expiry;
}

bool DigestNonceRegistry::accept(const std::string& nonce, std::int64_t count) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    const auto it = find(nonce);
    if (it == store_->entries.end() || now >= it->second.expiry) return false;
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
    store_ = std::make_unique<Store>();
}

std::size_t DigestNonceRegistry::size() {
    std::lock_guard lock(mutex_);
    return store_->entries.size();
}

// Looks only at the front of the queue: each nonce is queued once per issue, once more per use
// and once more per round of the queue in which it is outstanding, so the work stays constant per
// operation on average, however many nonces are held. Outstanding nonces are as many as live
// connections at most: when they alone fill the registry it holds them all, past its capacity.
void DigestNonceRegistry::makeRoom(std::chrono::steady_clock::time_point now) {
    Entries& entries = store_->entries;
    auto& order = store_->order;
    bool dropped = false;
    std::size_t kept = 0;  // outstanding nonces passed over in this call
    while (!order.empty() && kept < order.size()) {
        const bool full = order.size() >= capacity_;
        if (!full && order.front().expiry > now) break;
        const Queued oldest = order.front();
        order.pop_front();
        const auto it = entries.find(*oldest.nonce);
        const Entry& entry = it->second;
        if (entry.expiry > now && (entry.expiry > oldest.expiry || entry.owner)) {
            if (entry.expiry == oldest.expiry) ++kept;
            order.push_back({oldest.nonce, entry.expiry});
            continue;
        }
        if (entry.owner) store_->outstanding.erase(entry.owner);
        entries.erase(it);
        dropped = true;
    }
    if (dropped && entries.empty()) store_ = std::make_unique<Store>();
}

}  // namespace Velmar::Http
