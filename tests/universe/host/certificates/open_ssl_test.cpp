#include "universe/host/certificates/open_ssl.hpp"

#include "tests/universe/host/certificates/fake_certificate_engine.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

namespace {

using namespace Velmar::Host;
using tests::kServerRadioText;

TEST(OpenSslTest, TrimWhitespaceCutsBothEnds) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""}, {" \t\r\n", ""}, {"serial=0A\r\n", "serial=0A"}, {"\n a b \n", "a b"}, {"x", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(TrimWhitespace(c.in), c.out);
    }
}

TEST(OpenSslTest, ToolThatCannotStartIsAnErrorAndFailsEveryCheck) {
    tests::TempDir dir;
    CertificateSettings settings{platform::Root(dir.path())};
    settings.openssl = dir.path() / "no-openssl-here";
    EXPECT_FALSE(RunOpenSsl(settings, {"version"}));
    EXPECT_FALSE(runOpenSslStep(settings, {"version"}));
    const auto any = dir.path() / "x.pem";
    EXPECT_FALSE(VerifyCertificateWithCa(settings, any, any));
    EXPECT_FALSE(ReadCertificateSerial(settings, any));
    EXPECT_FALSE(CertificateOutlives(settings, any, 0));
    EXPECT_FALSE(CheckKeyMatchesCertificate(settings, any, any));
}

TEST(OpenSslTest, PassesInputAndReportsExitCodes) {
    tests::TempDir dir;
    CertificateSettings settings{platform::Root(dir.path())};
    auto digest = RunOpenSsl(settings, {"dgst", "-sha256", "-r"}, dir.path(), std::string("abc"));
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->output.substr(0, 64), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(runOpenSslStep(settings, {"version"}));
    EXPECT_FALSE(runOpenSslStep(settings, {"x509", "-noout", "-in", (dir.path() / "missing.pem").string()}));
}

TEST(OpenSslTest, ChecksOnTheServersFiles) {
    tests::PreparedServer server;
    const auto& settings = server.engine.certificateSettings();
    const auto ca = server.cert() / "CA" / "ca.crt";
    const auto ca_key = server.cert() / "CA" / "ca.key";
    const auto own = server.cert() / (std::string(kServerRadioText) + "0a.pem");

    EXPECT_TRUE(CheckKeyMatchesCertificate(settings, ca, ca_key));
    EXPECT_TRUE(CheckKeyMatchesCertificate(settings, own, own));
    EXPECT_FALSE(CheckKeyMatchesCertificate(settings, ca, own));
    EXPECT_FALSE(CheckKeyMatchesCertificate(settings, ca, ca));  // no key in it

    EXPECT_TRUE(VerifyCertificateWithCa(settings, ca, own));
    EXPECT_TRUE(VerifyCertificateWithCa(settings, ca, ca));
    EXPECT_FALSE(VerifyCertificateWithCa(settings, own, ca));

    // The serial as the tool prints it, read as hex.
    const auto shown = tests::openssl({"x509", "-in", ca.string(), "-serial", "-noout"});
    const auto serial = ReadCertificateSerial(settings, ca);
    ASSERT_TRUE(serial);
    EXPECT_EQ(TrimWhitespace(shown.output), fmt::format("serial={:0{}X}", *serial, shown.output.size() - 8));

    EXPECT_TRUE(CertificateOutlives(settings, ca, kCaRenewalMarginSeconds));
    EXPECT_FALSE(CertificateOutlives(settings, ca, std::int64_t{900} * 86400));
}

TEST(OpenSslTest, SerialWiderThan64BitsIsNotRead) {
    tests::TempDir dir;
    CertificateSettings settings{platform::Root(dir.path())};
    const auto file = dir.path() / "wide.pem";
    tests::openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                    "/dev/null", "-out", file.string(), "-subj", "/CN=wide", "-set_serial", "0x0102030405060708090a"});
    EXPECT_FALSE(ReadCertificateSerial(settings, file));
}

}  // namespace
