#include "center/receiver/aes_ctr.hpp"

#include <openssl/evp.h>

#include <climits>

namespace Velmar::Http::Receiver {

std::unique_ptr<AesCtr> AesCtr::create(const Key& key, const Key& iv) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (!context) return nullptr;
    if (EVP_EncryptInit_ex(context, EVP_aes_128_ctr(), nullptr, key.data(), iv.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(context, 0) != 1) {
        EVP_CIPHER_CTX_free(context);
        return nullptr;
    }
    return std::unique_ptr<AesCtr>(new AesCtr(context));
}

AesCtr::~AesCtr() { EVP_CIPHER_CTX_free(context_); }

bool AesCtr::Process(const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
    while (length > 0) {
        const int part = length > INT_MAX ? INT_MAX : static_cast<int>(length);
        int written = 0;
        if (EVP_EncryptUpdate(context_, out, &written, in, part) != 1 || written != part) return false;
        in += part;
        out += part;
        length -= static_cast<std::size_t>(part);
    }
    // Counter mode is a stream cipher: nothing is held back for the final call.
    int tail = 0;
    return EVP_EncryptFinal_ex(context_, out, &tail) == 1 && tail == 0;
}

}  // namespace Velmar::Http::Receiver
