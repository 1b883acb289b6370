#pragma once

#include "core/result.hpp"
#include "platform/random.hpp"

#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace Velmar::Http {

// The nonces that Digest challenges handed out, each known for a while after its issue or its
// last successful use, with the nonce counts already accepted with it. Guarded by its own mutex
// and never waits on anything else, so a connection may ask it from any thread, also while the
// server stops. Every operation takes constant time on average whatever the number of nonces: a
// peer that asks for challenge after challenge must not slow the answers of others. Expired
// nonces go lazily, oldest first, and at most `capacity` are held; past it the oldest makes
// room. The nonce a connection was challenged with last is its outstanding one: it makes room
// for no other while that connection lives, so a peer answering its challenge late is not shut
// out by a flood of challenges on other connections; nonces of closed connections, and those a
// connection was given before its last, go first.
class DigestNonceRegistry {
public:
    // Who a nonce was issued to: a live connection, by its address.
    using Owner = const void*;

    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using RandomSource = std::function<core::Result<void>(std::span<std::uint8_t>)>;

    static constexpr std::chrono::seconds kDefaultLifetime{300};
    // A peer answers its challenge within a round trip; this many challenges later its nonce is
    // still known (over 2 s at the 28,000 challenges a second one peer gets on loopback), while
    // a flood of challenges holds about 6 MiB at most.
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
    static constexpr std::uint32_t kNone = UINT32_MAX;
    // One nonce in a record of fixed size: its bytes (the text peers see is their UUID form), its
    // life and the counts accepted with it. All records sit in one array and the index in one
    // more: a node or a string per challenge would be small blocks that outlive a burst of
    // connections by minutes and keep the pages they share with its freed buffers from going back
    // to the system.
    struct Entry {
        platform::Uuid nonce{};
        std::chrono::steady_clock::time_point expiry;
        std::int64_t highest = 0;          // highest accepted count
        std::bitset<kCountWindow> counts;  // bit i: highest - i was accepted
        Owner owner = nullptr;             // the live connection whose outstanding nonce it is
        // Neighbours in the order of issue or last accepted answer, oldest first; a free record
        // keeps the next free one in `newer`.
        std::uint32_t older = kNone;
        std::uint32_t newer = kNone;
    };

    // The record of a nonce a peer sent; none when no nonce of that text was issued.
    std::optional<std::uint32_t> find(const std::string& nonce) const;
    std::optional<std::uint32_t> lookUp(const platform::Uuid& nonce) const;
    // Where a look-up of `nonce` starts in the index.
    std::size_t home(const platform::Uuid& nonce) const;
    // Where the index holds `nonce`, or the empty place where it would go.
    std::size_t place(const platform::Uuid& nonce) const;
    std::uint32_t add(const platform::Uuid& nonce, std::chrono::steady_clock::time_point expiry, Owner owner);
    void erase(std::uint32_t index);
    void unlink(std::uint32_t index);
    void linkNewest(std::uint32_t index);
    void growIndex();
    void reset();
    void makeRoom(std::chrono::steady_clock::time_point now);

    std::chrono::milliseconds lifetime_;
    Clock clock_;
    RandomSource random_;
    std::size_t capacity_;
    std::mutex mutex_;
    std::vector<Entry> entries_;  // a record keeps its place while its nonce is held
    std::uint32_t free_ = kNone;  // first free record
    std::uint32_t oldest_ = kNone;
    std::uint32_t newest_ = kNone;
    std::size_t held_ = 0;
    // Open addressing with linear probing: record index + 1, 0 for an empty place. Never more
    // than half full, so a look-up ends within a few places whatever text a peer sends.
    std::vector<std::uint32_t> index_;
    // Each live owner's outstanding nonce.
    std::unordered_map<Owner, std::uint32_t> outstanding_;
};

}  // namespace Velmar::Http
