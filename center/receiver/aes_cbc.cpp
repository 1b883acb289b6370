#include "center/receiver/aes_cbc.hpp"

#include <openssl/evp.h>

#include <climits>

namespace Velmar::Http::Receiver {

std::unique_ptr<AesCbc> AesCbc::create(const Key& key, const Key& iv) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (!context) return nullptr;
    if (EVP_DecryptInit_ex(context, EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1) {
        EVP_CIPHER_CTX_free(context);
        return nullptr;
    }
    return std::unique_ptr<AesCbc>(new AesCbc(context, key, iv));
}

AesCbc::~AesCbc() { EVP_CIPHER_CTX_free(context_); }

bool AesCbc::Decrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
    if (length % kBlockSize != 0 || length > INT_MAX) return false;
    if (EVP_DecryptInit_ex(context_, EVP_aes_128_cbc(), nullptr, key_.data(), iv_.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(context_, 0) != 1) {
        return false;
    }
    // Whole blocks only, so the update writes all it reads and the final call adds nothing.
    int written = 0;
    if (EVP_DecryptUpdate(context_, out, &written, in, static_cast<int>(length)) != 1 ||
        static_cast<std::size_t>(written) != length) {
        return false;
    }
    int tail = 0;
    return EVP_DecryptFinal_ex(context_, out + written, &tail) == 1 && tail == 0;
}

}  // namespace Velmar::Http::Receiver
