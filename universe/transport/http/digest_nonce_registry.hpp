#pragma once

#include "core/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace Velmar::Http {

// The nonces that Digest challenges handed out, each known for a while after its issue or its
// last successful use. Guarded by its own mutex and never waits on anything else, so a connection
// may ask it from any thread, also while the server stops.
class DigestNonceRegistry {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using RandomSource = std::function<core::Result<void>(std::span<std::uint8_t>)>;

    static constexpr std::chrono::seconds kDefaultLifetime{300};

    // Real time and the system's random source unless a test gives others.
    explicit DigestNonceRegistry(std::chrono::milliseconds lifetime = kDefaultLifetime, Clock clock = {},
                                 RandomSource random = {});

    // A fresh unpredictable nonce, known from now on; nothing when the random source fails (a
    // guessable nonce would let a recorded answer be replayed).
    std::optional<std::string> issue();
    bool isKnown(const std::string& nonce);
    // Restarts the life of a known nonce; an unknown one stays unknown.
    void refresh(const std::string& nonce);
    // Forgets every nonce (the server stopped).
    void clear();

private:
    void dropExpired(std::chrono::steady_clock::time_point now);

    std::chrono::milliseconds lifetime_;
    Clock clock_;
    RandomSource random_;
    std::mutex mutex_;
    std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> expiry_;
};

}  // namespace Velmar::Http
