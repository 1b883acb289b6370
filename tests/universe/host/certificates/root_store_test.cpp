#include "universe/host/certificates/root_store.hpp"

#include "tests/universe/host/certificates/fake_certificate_engine.hpp"
#include "universe/host/certificates/certificate_files.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Velmar::Host;
using tests::kServerRadio;

// A cheap EC certificate with the given common name and serial, as DER in the folder.
std::filesystem::path makeDer(const std::filesystem::path& dir, const std::string& common_name, const std::string& serial) {
    const auto file = dir / (serial + ".der");
    tests::openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                    "/dev/null", "-outform", "der", "-out", file.string(), "-subj", "/CN=" + common_name,
                    "-set_serial", serial});
    return file;
}

TEST(RootStoreTest, FindsExactlyOneAuthorityOfTheRadioWithTheSerial) {
    tests::TempDir dir;
    const std::string name = caCommonName(kServerRadio);
    const auto small = makeDer(dir.path(), name, "5");  // one byte: still serial 5
    const auto big = makeDer(dir.path(), name, "18446744073709551615");
    const auto too_big = makeDer(dir.path(), name, "18446744073709551621");  // 2^64 + 5
    const auto other_name = makeDer(dir.path(), "com.dorvex.velmar.000000000001", "7");

    const struct {
        const char* what;
        std::vector<std::filesystem::path> trusted;
        std::uint64_t serial;
        bool found;
    } cases[] = {
        {"small serial", {small}, 5, true},
        {"full 64-bit serial", {big}, 18446744073709551615ull, true},
        {"another serial", {small}, 6, false},
        {"wider than 64 bits", {too_big}, 5, false},
        {"two of the name", {small, big}, 5, false},
        {"only another radio's", {other_name}, 7, false},
        {"nothing trusted", {}, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tests::TempDir store_dir;
        platform::TrustStore store(store_dir.path());
        for (const auto& der : c.trusted) ASSERT_TRUE(AddCertificateToRootStore(store, der));
        EXPECT_EQ(FindRootCertificate(store, kServerRadio, c.serial), c.found);
    }
}

TEST(RootStoreTest, DeleteRemovesEveryEntryOfTheNameAndAddRefusesMissingFiles) {
    tests::TempDir dir;
    platform::TrustStore store(dir.path() / "store");
    const std::string name = caCommonName(kServerRadio);
    ASSERT_TRUE(AddCertificateToRootStore(store, makeDer(dir.path(), name, "1")));
    ASSERT_TRUE(AddCertificateToRootStore(store, makeDer(dir.path(), name, "2")));
    ASSERT_TRUE(AddCertificateToRootStore(store, makeDer(dir.path(), "kept", "3")));
    DeleteRootCertificate(store, name);
    EXPECT_TRUE(store.findByName(name)->empty());
    EXPECT_EQ(store.findByName("kept")->size(), 1u);

    EXPECT_FALSE(AddCertificateToRootStore(store, dir.path() / "missing.der"));
}

}  // namespace
