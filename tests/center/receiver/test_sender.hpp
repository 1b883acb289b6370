#pragma once

#include "center/receiver/dispatch.hpp"
#include "center/receiver/http_response.hpp"
#include "center/receiver/installation_key.hpp"
#include "center/receiver/receiver_context.hpp"
#include "center/receiver/receiver_session.hpp"
#include "center/receiver/request/http_request.hpp"
#include "core/bytes.hpp"
#include "tests/support/temp_dir.hpp"

#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <openssl/evp.h>
#include <sodium.h>

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <string>

namespace tests {

inline std::string bytesOfText(const core::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The sender's side of pair-verify, written from the wire formats with libsodium's hash and
// OpenSSL's cipher directly, so that it shares no code with the receiver's.
class PairVerifySender {
public:
    using Key = std::array<std::uint8_t, 32>;

    PairVerifySender() {
        randombytes_buf(x25519_secret_.data(), x25519_secret_.size());
        crypto_scalarmult_base(x25519_public_.data(), x25519_secret_.data());
        crypto_sign_keypair(ed25519_public_.data(), ed25519_secret_.data());
    }

    core::Bytes StepOne() const {
        core::Bytes body{1, 0, 0, 0};
        body.insert(body.end(), x25519_public_.begin(), x25519_public_.end());
        body.insert(body.end(), ed25519_public_.begin(), ed25519_public_.end());
        return body;
    }

    // Reads the step-1 reply: true when the receiver's signature, decrypted from the key stream's
    // start, verifies with `receiver_key`.
    bool ReadStepOneReply(const core::Bytes& reply, const Key& receiver_key) {
        if (reply.size() != 96) return false;
        std::copy_n(reply.begin(), 32, receiver_x25519_.begin());
        if (crypto_scalarmult(shared_.data(), x25519_secret_.data(), receiver_x25519_.data()) != 0) return false;
        const auto stream = KeyStream();
        std::array<std::uint8_t, 64> signature{};
        for (std::size_t i = 0; i < 64; ++i) signature[i] = reply[32 + i] ^ stream[i];
        const auto message = Joined(receiver_x25519_, x25519_public_);
        return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), receiver_key.data()) == 0;
    }

    core::Bytes StepTwo() const {
        const auto message = Joined(x25519_public_, receiver_x25519_);
        std::array<std::uint8_t, 64> signature{};
        crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), ed25519_secret_.data());
        const auto stream = KeyStream();
        core::Bytes body{0, 0, 0, 0};
        for (std::size_t i = 0; i < 64; ++i) body.push_back(signature[i] ^ stream[64 + i]);
        return body;
    }

    const Key& shared() const { return shared_; }
    const Key& x25519Public() const { return x25519_public_; }

private:
    static std::array<std::uint8_t, 64> Joined(const Key& first, const Key& second) {
        std::array<std::uint8_t, 64> out{};
        std::copy(first.begin(), first.end(), out.begin());
        std::copy(second.begin(), second.end(), out.begin() + 32);
        return out;
    }

    std::array<std::uint8_t, 16> Derived(const std::string& label) const {
        core::Bytes input(label.begin(), label.end());
        input.insert(input.end(), shared_.begin(), shared_.end());
        std::array<std::uint8_t, crypto_hash_sha512_BYTES> digest{};
        crypto_hash_sha512(digest.data(), input.data(), input.size());
        std::array<std::uint8_t, 16> out{};
        std::copy_n(digest.begin(), 16, out.begin());
        return out;
    }

    // The first 128 bytes of the AES-128-CTR key stream of both signatures.
    std::array<std::uint8_t, 128> KeyStream() const {
        const auto key = Derived("Pair-Verify-AES-Key");
        const auto iv = Derived("Pair-Verify-AES-IV");
        std::array<std::uint8_t, 128> zeros{};
        std::array<std::uint8_t, 128> stream{};
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        int length = 0;
        EVP_EncryptInit_ex(context, EVP_aes_128_ctr(), nullptr, key.data(), iv.data());
        EVP_EncryptUpdate(context, stream.data(), &length, zeros.data(), static_cast<int>(zeros.size()));
        EVP_CIPHER_CTX_free(context);
        return stream;
    }

    Key x25519_secret_{};
    Key x25519_public_{};
    Key ed25519_public_{};
    std::array<std::uint8_t, 64> ed25519_secret_{};
    Key receiver_x25519_{};
    Key shared_{};
};

// The receiver's routing on a context with an installation key and no sockets: requests go
// straight to Dispatch as if from one sender's connection.
class DispatchFixture : public testing::Test {
protected:
    DispatchFixture() : strand_(io_.get_executor()), context_(io_, strand_) {
        const auto key = Velmar::Http::Receiver::loadInstallationKey(temp_.path() / "receiver.key");
        EXPECT_TRUE(key) << key.error().message();
        key_ = *key;
        context_.setKey(key_);
    }
    ~DispatchFixture() override { releaseSessions(); }

    // Lets the sessions' stream objects go, as the connection does when it ends.
    void releaseSessions() {
        for (const auto& session : context_.sessions.takeOwnedBy(nullptr)) session->Release();
    }

    std::unique_ptr<Velmar::Http::Receiver::HttpResponse> send(const std::string& method, const std::string& path,
                                                               const core::Bytes& body = {},
                                                               const std::map<std::string, std::string>& headers = {},
                                                               const std::string& peer = "192.0.2.7") {
        Velmar::Http::Receiver::HttpRequest request;
        request.method = method;
        request.protocol = "RTSP/1.0";
        request.path = std::u16string(path.begin(), path.end());
        request.body = body;
        for (const auto& [name, value] : headers) request.headers[name] = value;
        const Velmar::Http::Receiver::SenderPeer sender{
            context_, nullptr, io_, asio::ip::tcp::endpoint(asio::ip::make_address(local_address_), 7000),
            asio::ip::tcp::endpoint(asio::ip::make_address(peer), 50123), peer, -1};
        auto response = Velmar::Http::Receiver::Dispatch(sender, request);
        EXPECT_TRUE(response);
        return response;
    }

    static core::Bytes bodyOf(Velmar::Http::Receiver::HttpResponse& response) {
        core::Bytes body(response.ContentLength());
        EXPECT_TRUE(response.ReadBody(body));
        return body;
    }

    std::shared_ptr<Velmar::Http::Receiver::ReceiverSession> session(const std::string& peer = "192.0.2.7") {
        return context_.sessions.find(peer);
    }

    // Pair-setup and both steps of pair-verify; true when each was answered 200.
    bool pair(PairVerifySender& sender, const std::string& peer = "192.0.2.7") {
        const auto setup = send("POST", "/pair-setup", core::Bytes(32, 0x5A), {}, peer);
        if (setup->StatusCode() != 200) return false;
        const auto one = send("POST", "/pair-verify", sender.StepOne(), {}, peer);
        if (one->StatusCode() != 200 || !sender.ReadStepOneReply(bodyOf(*one), key_.public_key)) return false;
        return send("POST", "/pair-verify", sender.StepTwo(), {}, peer)->StatusCode() == 200;
    }

    TempDir temp_;
    // Where the sender's requests arrive; an address of no interface here unless a test binds.
    std::string local_address_ = "192.0.2.1";
    asio::io_context io_;
    asio::strand<asio::any_io_executor> strand_;
    Velmar::Http::Receiver::ReceiverContext context_;
    Velmar::Http::Receiver::InstallationKey key_;
};

}  // namespace tests
