#include "center/receiver/mirror_video_cipher.hpp"
#include "tests/support/hex.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using namespace Velmar::Http::Receiver;

constexpr std::uint64_t kCipherConnectionId = 1234567890123456789u;

std::unique_ptr<MirrorVideoCipher> makeFixtureCipher() {
    SessionKey key;
    std::iota(key.begin(), key.end(), std::uint8_t{0});
    SharedSecret secret;
    std::iota(secret.begin(), secret.end(), std::uint8_t{0x20});
    return MirrorVideoCipher::create(key, secret, kCipherConnectionId);
}

// The keystream of that key, secret and id: Python's hashlib and cryptography, deriving the key
// and IV as a sender does and encrypting 40 zero bytes in counter mode.
const core::Bytes kFixtureKeystream = tests::hex(
    "b8e32dc288d646474f622e3918c3a1f3f6ebe0bb74c75ab693f2cc4e6ca9ae4cf4ed34a8273a3b60");

TEST(MirrorVideoCipherTest, KeyAndIvFollowFromSessionKeySecretAndConnectionId) {
    auto cipher = makeFixtureCipher();
    ASSERT_TRUE(cipher);
    const core::Bytes zeros(kFixtureKeystream.size(), 0);
    core::Bytes out(zeros.size());
    ASSERT_TRUE(cipher->Decrypt(zeros, out.data()));
    EXPECT_EQ(out, kFixtureKeystream);
}

// However the payloads cut the keystream blocks, the video comes out as one run of the keystream.
TEST(MirrorVideoCipherTest, KeystreamCarriesAcrossPayloadsOfAnyLength) {
    struct Case {
        const char* name;
        std::vector<std::size_t> lengths;
    };
    for (const Case& c : {
             Case{"whole blocks", {16, 16, 8}},
             Case{"ends inside a block", {5, 35}},
             Case{"shorter than the kept keystream", {3, 4, 2, 31}},
             Case{"empty payloads between", {13, 0, 2, 0, 25}},
             Case{"one byte at a time", std::vector<std::size_t>(40, 1)},
         }) {
        SCOPED_TRACE(c.name);
        auto cipher = makeFixtureCipher();
        ASSERT_TRUE(cipher);
        core::Bytes out;
        for (const std::size_t length : c.lengths) {
            const core::Bytes zeros(length, 0);
            core::Bytes part(length);
            ASSERT_TRUE(cipher->Decrypt(zeros, part.data()));
            out.insert(out.end(), part.begin(), part.end());
        }
        EXPECT_EQ(out, kFixtureKeystream);
    }
}

}  // namespace
