#pragma once

#include "core/result.hpp"

#include <array>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Velmar::Http {

// The nonces that Digest challenges handed out, each known for a while after its issue or its
// last successful use, with the nonce counts already accepted with it. Guarded by its own mutex
// and never waits on anything else, so a connection may ask it from any thread, also while the
// server stops. Every operation takes constant time whatever the number of nonces: a peer that
// asks for challenge after challenge must not slow the answers of others. Expired nonces go
// lazily, oldest first, and at most `capacity` are held; past it the oldest makes room. The
// nonce a connection was challenged with last is its outstanding one: it makes room for no other
// while that connection lives, so a peer answering its challenge late is not shut out by a flood
// of challenges on other connections; nonces of closed connections, and those a connection was
// given before its last, go first.
class DigestNonceRegistry {
public:
    // Who a nonce was issued to: a live connection, by its address.
    using Owner = const void*;

    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using RandomSource = std::function<core::Result<void>(std::span<std::uint8_t>)>;

    static constexpr std::chrono::seconds kDefaultLifetime{300};
    // A peer answers its challenge within a round trip; this many challenges later its nonce is
    // still known (over 2 s at the 28,000 challenges a second one peer gets on loopback), while
    // a flood of challenges holds about 14 MiB at most.
    static constexpr std::size_t kDefaultCapacity = 65536;
    // How far below the highest accepted count a count is still told apart; an older one is
    // refused. Counts reach the server in the order a client sent them, but a client's first
    // requests on several connections may overtake each other.
    static constexpr std::size_t kCountWindow = 256;

    // Real time and the system's random source unless a test gives others.
    explicit DigestNonceRegistry(std::chrono::milliseconds lifetime = kDefaultLifetime, Clock clock = {},
                                 RandomSource random = {}, std::size_t capacity = kDefaultCapacity);

    // A fresh unpredictable nonce, known from now on; nothing when the random source fails (a
    // guessable nonce would let a recorded answer be replayed). With an owner it becomes that
    // owner's outstanding nonce, in place of its earlier one.
    std::optional<std::string> issue(Owner owner = nullptr);
    // The owner is gone (its connection closed): its outstanding nonce stays known, among the
    // first to make room.
    void release(Owner owner);
    bool isKnown(const std::string& nonce);
    // Takes a passed answer with this nonce count and restarts the nonce's life. False when the
    // nonce is unknown, or the count was accepted with it before or lies too far below the
    // highest one: a replayed answer (RFC 7616 section 3.4: a client counts each request it sends
    // with a nonce, so a count seen twice is a replay, whatever client nonce it carries).
    bool accept(const std::string& nonce, std::int64_t count);
    // Forgets every nonce (the server stopped).
    void clear();
    // How many nonces are held, the expired ones not yet dropped included.
    std::size_t size();

private:
    // A nonce's text, always of UUID length, held in its entry: a string of its own would be one
    // more small block per challenge, and blocks that outlive a burst of connections keep the
    // pages they share with its freed buffers from going back to the system.
    using NonceText = std::array<char, 36>;
    struct NonceHash {
        std::size_t operator()(const NonceText& text) const {
            return std::hash<std::string_view>()(std::string_view(text.data(), text.size()));
        }
    };
    struct Entry {
        std::chrono::steady_clock::time_point expiry;
        std::int64_t highest = 0;           // highest accepted count
        std::bitset<kCountWindow> counts;   // bit i: highest - i was accepted
        Owner owner = nullptr;              // the live connection whose outstanding nonce it is
    };
    struct Queued {
        const NonceText* nonce;                        // the key of its entry, which stays in place
        std::chrono::steady_clock::time_point expiry;  // the nonce's expiry when it was queued
    };

    void makeRoom(std::chrono::steady_clock::time_point now);

    std::chrono::milliseconds lifetime_;
    Clock clock_;
    RandomSource random_;
    std::size_t capacity_;
    std::mutex mutex_;
    // Nonces outlive the connections whose challenges made them. Held in blocks of their own,
    // they leave whole the pages of those connections' freed buffers, which the heap can then
    // hand back; a registry that empties gives its blocks back too.
    struct Store {
        std::pmr::unsynchronized_pool_resource pool;
        std::pmr::unordered_map<NonceText, Entry, NonceHash> entries{&pool};
        // Every held nonce once, in the order of its issue or of its last requeue; an entry used
        // since it was queued goes to the back again when its turn comes.
        std::pmr::deque<Queued> order{&pool};
        // Each live owner's outstanding nonce.
        std::pmr::unordered_map<Owner, const NonceText*> outstanding{&pool};
    };
    using Entries = decltype(Store::entries);
    // The entry of a nonce a peer sent; none when no nonce of that length was issued.
    Entries::iterator find(const std::string& nonce);

    std::unique_ptr<Store> store_ = std::make_unique<Store>();
};

}  // namespace Velmar::Http
