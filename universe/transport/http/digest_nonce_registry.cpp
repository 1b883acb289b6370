#include "universe/transport/http/digest_nonce_registry.hpp"

#include <algorithm>
#include <cstring>

namespace Velmar::Http {

namespace {

// The bytes of a nonce written exactly as `uuidText` writes them; any other text was never issued.
std::optional<platform::Uuid> parseNonce(const std::string& text) {
    if (text.size() != 36) return std::nullopt;
    const auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    platform::Uuid bytes{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if ((i == 4 || i == 6 || i == 8 || i == 10) && text[at++] != '-') return std::nullopt;
        const int high = digit(text[at++]);
        const int low = digit(text[at++]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return bytes;
}

}  // namespace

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
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    makeRoom(now);
    // The same nonce drawn again starts afresh: its counts and its earlier owner's claim go.
    if (const auto earlier = lookUp(bytes)) erase(*earlier);
    const std::uint32_t index = add(bytes, now + lifetime_, owner);
    if (owner) {
        const auto [held, first] = outstanding_.try_emplace(owner, index);
        if (!first) {
            entries_[held->second].owner = nullptr;
            held->second = index;
        }
    }
    return platform::uuidText(bytes);
}

void DigestNonceRegistry::release(Owner owner) {
    std::lock_guard lock(mutex_);
    const auto held = outstanding_.find(owner);
    if (held == outstanding_.end()) return;
    entries_[held->second].owner = nullptr;
    outstanding_.erase(held);
}

bool DigestNonceRegistry::isKnown(const std::string& nonce) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    const auto index = find(nonce);
    return index && now < entries_[*index].expiry;
}

bool DigestNonceRegistry::accept(const std::string& nonce, std::int64_t count) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    const auto index = find(nonce);
    if (!index || now >= entries_[*index].expiry) return false;
    Entry& entry = entries_[*index];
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
    unlink(*index);
    linkNewest(*index);
    return true;
}

void DigestNonceRegistry::clear() {
    std::lock_guard lock(mutex_);
    reset();
}

std::size_t DigestNonceRegistry::size() {
    std::lock_guard lock(mutex_);
    return held_;
}

std::optional<std::uint32_t> DigestNonceRegistry::find(const std::string& nonce) const {
    const auto bytes = parseNonce(nonce);
    if (!bytes) return std::nullopt;
    return lookUp(*bytes);
}

std::optional<std::uint32_t> DigestNonceRegistry::lookUp(const platform::Uuid& nonce) const {
    if (index_.empty()) return std::nullopt;
    const std::uint32_t held = index_[place(nonce)];
    if (held == 0) return std::nullopt;
    return held - 1;
}

std::size_t DigestNonceRegistry::home(const platform::Uuid& nonce) const {
    // Issued nonces are random, so any of their bits would spread them; the multiplication also
    // spreads the texts a peer makes up.
    std::uint64_t halves[2];
    std::memcpy(halves, nonce.data(), sizeof halves);
    return static_cast<std::size_t>(((halves[0] ^ halves[1]) * 0x9e3779b97f4a7c15u) >> 32) & (index_.size() - 1);
}

std::size_t DigestNonceRegistry::place(const platform::Uuid& nonce) const {
    std::size_t at = home(nonce);
    while (index_[at] != 0 && entries_[index_[at] - 1].nonce != nonce) at = (at + 1) & (index_.size() - 1);
    return at;
}

std::uint32_t DigestNonceRegistry::add(const platform::Uuid& nonce, std::chrono::steady_clock::time_point expiry,
                                       Owner owner) {
    if ((held_ + 1) * 2 > index_.size()) growIndex();
    std::uint32_t index = free_;
    if (index == kNone) {
        index = static_cast<std::uint32_t>(entries_.size());
        entries_.emplace_back();
    } else {
        free_ = entries_[index].newer;
    }
    entries_[index] = Entry{nonce, expiry, 0, {}, owner};
    index_[place(nonce)] = index + 1;
    linkNewest(index);
    ++held_;
    return index;
}

void DigestNonceRegistry::erase(std::uint32_t index) {
    Entry& entry = entries_[index];
    if (entry.owner) outstanding_.erase(entry.owner);
    // Backward-shift deletion: each nonce after the hole whose probe passes the hole moves into
    // it, so no look-up meets an empty place before its nonce.
    const std::size_t mask = index_.size() - 1;
    std::size_t hole = place(entry.nonce);
    for (std::size_t next = (hole + 1) & mask; index_[next] != 0; next = (next + 1) & mask) {
        const std::size_t from = home(entries_[index_[next] - 1].nonce);
        if (((next - from) & mask) >= ((next - hole) & mask)) {
            index_[hole] = index_[next];
            hole = next;
        }
    }
    index_[hole] = 0;
    unlink(index);
    entry.owner = nullptr;
    entry.newer = free_;
    free_ = index;
    // A registry that empties gives its memory back.
    if (--held_ == 0) reset();
}

void DigestNonceRegistry::unlink(std::uint32_t index) {
    Entry& entry = entries_[index];
    (entry.older == kNone ? oldest_ : entries_[entry.older].newer) = entry.newer;
    (entry.newer == kNone ? newest_ : entries_[entry.newer].older) = entry.older;
    entry.older = entry.newer = kNone;
}

void DigestNonceRegistry::linkNewest(std::uint32_t index) {
    Entry& entry = entries_[index];
    entry.older = newest_;
    entry.newer = kNone;
    (newest_ == kNone ? oldest_ : entries_[newest_].newer) = index;
    newest_ = index;
}

void DigestNonceRegistry::growIndex() {
    index_.assign(std::max<std::size_t>(index_.size() * 2, 16), 0);
    for (std::uint32_t at = oldest_; at != kNone; at = entries_[at].newer) index_[place(entries_[at].nonce)] = at + 1;
}

void DigestNonceRegistry::reset() {
    entries_ = {};
    index_ = {};
    outstanding_ = {};
    free_ = oldest_ = newest_ = kNone;
    held_ = 0;
}

// Looks only at the oldest nonce: each nonce comes to the front once per issue, once more per use
// and once more per round of the order in which it is outstanding, so the work stays constant per
// operation on average, however many nonces are held. Outstanding nonces are as many as live
// connections at most: when they alone fill the registry it holds them all, past its capacity.
void DigestNonceRegistry::makeRoom(std::chrono::steady_clock::time_point now) {
    std::size_t kept = 0;  // outstanding nonces passed over in this call
    while (oldest_ != kNone && kept < held_) {
        const std::uint32_t oldest = oldest_;
        const Entry& entry = entries_[oldest];
        if (held_ < capacity_ && entry.expiry > now) break;
        if (entry.expiry > now && entry.owner) {
            ++kept;
            unlink(oldest);
            linkNewest(oldest);
            continue;
        }
        erase(oldest);
    }
}

}  // namespace Velmar::Http
