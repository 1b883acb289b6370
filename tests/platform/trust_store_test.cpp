#include "platform/trust_store.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace {

struct SubjectField {
    const char* field;
    const char* value;
};

// A self-signed certificate made in memory; an EC key keeps it cheap.
core::Bytes makeCertificate(std::initializer_list<SubjectField> subject, std::uint64_t serial) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    X509_set_version(certificate.get(), 2);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_new(), BN_free);
    BN_set_word(number.get(), serial);
    BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate.get()));
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    for (const auto& [field, value] : subject)
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    X509_set_pubkey(certificate.get(), key.get());
    X509_sign(certificate.get(), key.get(), EVP_sha256());
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate.get(), &der);
    core::Bytes bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

class TrustStoreTest : public ::testing::Test {
protected:
    tests::TempDir root_dir_;
    platform::Root root_{root_dir_.path()};
    platform::TrustStore store_ = platform::TrustStore::forRoot(root_);
};

TEST_F(TrustStoreTest, LivesBelowTheRootsTrustFolder) {
    EXPECT_EQ(store_.dir(), root_dir_.path() / "trust" / "root");
    ASSERT_TRUE(store_.add(makeCertificate({{"CN", "one"}}, 1)));
    EXPECT_FALSE(std::filesystem::is_empty(store_.dir()));
}

TEST_F(TrustStoreTest, FindsByDisplayNameWithSerial) {
    const auto ours = makeCertificate({{"O", "DORVEX"}, {"CN", "com.dorvex.velmar.0a1b2c3d4e5f"}}, 0x80a1b2c3d4e5f607);
    ASSERT_TRUE(store_.add(ours));
    ASSERT_TRUE(store_.add(makeCertificate({{"CN", "com.dorvex.velmar.0a1b2c3d4e5"}}, 2)));

    auto found = store_.findByName("com.dorvex.velmar.0a1b2c3d4e5f");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().der, ours);
    EXPECT_EQ(found->front().serial, (core::Bytes{0x80, 0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x07}));

    for (const char* other : {"com.dorvex.velmar.0A1B2C3D4E5F", "com.dorvex.velmar.0a1b2c3d4e5f ", "DORVEX", ""}) {
        SCOPED_TRACE(other);
        auto none = store_.findByName(other);
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty());
    }
}

TEST_F(TrustStoreTest, DisplayNameFallsBackLikeWindows) {
    struct Case {
        std::initializer_list<SubjectField> subject;
        const char* name;
    };
    const Case cases[] = {
        {{{"O", "Org"}, {"OU", "Unit"}, {"CN", "Common"}}, "Common"},
        {{{"O", "Org"}, {"OU", "Unit"}}, "Unit"},
        {{{"C", "KR"}, {"O", "Org"}}, "Org"},
        {{{"emailAddress", "ca@example.org"}}, "ca@example.org"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto described = platform::describeCertificate(makeCertificate(c.subject, 7));
        ASSERT_TRUE(described);
        EXPECT_EQ(described->name, c.name);
        EXPECT_EQ(described->serial, core::Bytes{7});
    }
}

TEST_F(TrustStoreTest, AddingTheSameCertificateAgainReplacesIt) {
    const auto certificate = makeCertificate({{"CN", "twice"}}, 5);
    ASSERT_TRUE(store_.add(certificate));
    ASSERT_TRUE(store_.add(certificate));
    auto found = store_.findByName("twice");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 1u);

    // Two different certificates of one name are two entries, as in the Windows store.
    ASSERT_TRUE(store_.add(makeCertificate({{"CN", "twice"}}, 6)));
    found = store_.findByName("twice");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 2u);
}

TEST_F(TrustStoreTest, RemoveDeletesEveryEntryOfTheNameOnly) {
    ASSERT_TRUE(store_.add(makeCertificate({{"CN", "gone"}}, 1)));
    ASSERT_TRUE(store_.add(makeCertificate({{"CN", "gone"}}, 2)));
    ASSERT_TRUE(store_.add(makeCertificate({{"CN", "kept"}}, 3)));

    auto removed = store_.remove("gone");
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 2u);
    EXPECT_TRUE(store_.findByName("gone")->empty());
    EXPECT_EQ(store_.findByName("kept")->size(), 1u);
    EXPECT_EQ(*store_.remove("gone"), 0u);
}

TEST_F(TrustStoreTest, RefusesWhatIsNotACertificateAndIgnoresStrayFiles) {
    const auto good = makeCertificate({{"CN", "good"}}, 1);
    core::Bytes trailing = good;
    trailing.push_back(0);
    const core::Bytes cases[] = {{}, {0x30, 0x03, 0x02, 0x01}, core::Bytes(good.begin(), good.end() - 1), trailing};
    for (const auto& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        EXPECT_FALSE(store_.add(bytes));
    }

    std::filesystem::create_directories(store_.dir() / "sub.der");
    std::FILE* junk = std::fopen((store_.dir() / "junk.der").c_str(), "wb");
    std::fputs("not a certificate", junk);
    std::fclose(junk);
    ASSERT_TRUE(store_.add(good));
    auto found = store_.findByName("good");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 1u);
}

TEST_F(TrustStoreTest, EmptyOrMissingStoreFindsNothing) {
    auto found = store_.findByName("anything");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
    EXPECT_FALSE(std::filesystem::exists(store_.dir()));
}

}  // namespace
