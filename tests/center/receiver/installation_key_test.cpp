#include "center/receiver/installation_key.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

#include <fstream>
#include <regex>

#include <sys/stat.h>

namespace {

using Velmar::Http::Receiver::loadInstallationKey;
using Velmar::Http::Receiver::pairingIdFile;

TEST(InstallationKeyTest, FirstLoadKeepsASeedOnlyTheUserReadsAndLaterLoadsGiveTheSamePair) {
    tests::TempDir dir;
    const auto seed_file = dir.path() / "Dorvex" / "Velmar" / "receiver.key";
    const auto first = loadInstallationKey(seed_file);
    ASSERT_TRUE(first) << first.error().message();
    struct stat info {};
    ASSERT_EQ(::stat(seed_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);

    const auto again = loadInstallationKey(seed_file);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->public_key, first->public_key);
    EXPECT_EQ(again->secret_key, first->secret_key);
    EXPECT_EQ(again->pairing_id, first->pairing_id);
    EXPECT_EQ(again->display_id, first->display_id);
    EXPECT_NE(first->display_id, first->pairing_id);
    EXPECT_TRUE(std::regex_match(first->pairing_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << first->pairing_id;
    std::ifstream stored_id(pairingIdFile(seed_file));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored_id), {}), first->pairing_id);
    std::ifstream stored_display(Velmar::Http::Receiver::displayIdFile(seed_file));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored_display), {}), first->display_id);

    // The pair signs and verifies as one.
    const unsigned char message[] = "pair-verify";
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, message, sizeof message, first->secret_key.data());
    EXPECT_EQ(crypto_sign_verify_detached(signature.data(), message, sizeof message, first->public_key.data()), 0);

    tests::TempDir other;
    const auto elsewhere = loadInstallationKey(other.path() / "receiver.key");
    ASSERT_TRUE(elsewhere);
    EXPECT_NE(elsewhere->public_key, first->public_key);
    EXPECT_NE(elsewhere->pairing_id, first->pairing_id);
}

TEST(InstallationKeyTest, SeedFileOfAnotherSizeIsReplaced) {
    tests::TempDir dir;
    const auto seed_file = dir.path() / "receiver.key";
    for (const std::size_t size : {std::size_t{0}, std::size_t{31}, std::size_t{33}}) {
        SCOPED_TRACE(size);
        std::ofstream(seed_file, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
        const auto key = loadInstallationKey(seed_file);
        ASSERT_TRUE(key) << key.error().message();
        EXPECT_EQ(std::filesystem::file_size(seed_file), 32u);
        const auto again = loadInstallationKey(seed_file);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->public_key, key->public_key);
    }
}

}  // namespace
