#include "universe/transport/http/digest_nonce_registry.hpp"

#include "platform/random.hpp"

#include <array>

namespace Velmar::Http {

DigestNonceRegistry::DigestNonceRegistry(std::chrono::milliseconds lifetime, Clock clock, RandomSource random)
    : lifetime_(lifetime),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      random_(random ? std::move(random) : RandomSource(platform::randomBytes)) {}

std::optional<std::string> DigestNonceRegistry::issue() {
    platform::Uuid bytes{};
    if (!random_(bytes)) return std::nullopt;
    // Version 4 UUID form: peers have always seen 36-character nonces.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    std::string nonce = platform::uuidText(bytes);
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    dropExpired(now);
    expiry_[nonce] = now + lifetime_;
    return nonce;
}

bool DigestNonceRegistry::isKnown(const std::string& nonce) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    const auto it = expiry_.find(nonce);
    return it != expiry_.end() && now < it->second;
}

void DigestNonceRegistry::refresh(const std::string& nonce) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    const auto it = expiry_.find(nonce);
    if (it != expiry_.end() && now < it->second) it->second = now + lifetime_;
}

void DigestNonceRegistry::clear() {
    std::lock_guard lock(mutex_);
    expiry_.clear();
}

void DigestNonceRegistry::dropExpired(std::chrono::steady_clock::time_point now) {
    std::erase_if(expiry_, [now](const auto& entry) { return entry.second <= now; });
}

}  // namespace Velmar::Http
