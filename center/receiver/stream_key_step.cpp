#include "center/receiver/stream_key_step.hpp"

#include "center/receiver/pairing.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace Velmar::Http::Receiver {

core::Result<std::shared_ptr<TestStreamKeyStep>> TestStreamKeyStep::load(const std::filesystem::path& key_file) {
    std::ifstream in(key_file, std::ios::binary);
    if (!in) return core::makeError(std::errc::no_such_file_or_directory, "open " + key_file.string());
    std::vector<char> stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    SessionKey key{};
    if (stored.size() != key.size())
        return core::makeError(std::errc::invalid_argument, "test stream key of " + std::to_string(stored.size()) + " bytes");
    std::copy(stored.begin(), stored.end(), key.begin());
    sodium_memzero(stored.data(), stored.size());
    return std::make_shared<TestStreamKeyStep>(key);
}

TestStreamKeyStep::~TestStreamKeyStep() { sodium_memzero(key_.data(), key_.size()); }

std::optional<SessionKey> TestStreamKeyStep::SessionKeyOf(const Pairing& pairing, core::ByteView ekey) {
    if (pairing.state() != Pairing::State::verified || ekey.size() != kEkeyLength) return std::nullopt;
    if (!std::all_of(ekey.begin() + kWrappedLength, ekey.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (!context) return std::nullopt;
    // The wrap modes must be allowed explicitly (EVP_EncryptInit(3)).
    EVP_CIPHER_CTX_set_flags(context, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    std::array<std::uint8_t, kWrappedLength> plain{};
    int length = 0;
    int tail = 0;
    // The unwrap checks RFC 3394's integrity value: a wrong key or altered bytes fail here.
    const bool unwrapped = EVP_DecryptInit_ex(context, EVP_aes_128_wrap(), nullptr, key_.data(), nullptr) == 1 &&
                           EVP_DecryptUpdate(context, plain.data(), &length, ekey.data(), static_cast<int>(kWrappedLength)) == 1 &&
                           EVP_DecryptFinal_ex(context, plain.data() + length, &tail) == 1;
    EVP_CIPHER_CTX_free(context);
    std::optional<SessionKey> key;
    if (unwrapped && length + tail == static_cast<int>(SessionKey{}.size())) {
        key.emplace();
        std::copy_n(plain.begin(), key->size(), key->begin());
    }
    sodium_memzero(plain.data(), plain.size());
    return key;
}

}  // namespace Velmar::Http::Receiver
