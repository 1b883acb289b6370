#include "universe/host/certificates/peer_certificates.hpp"

#include "platform/trust_store.hpp"
#include "tests/universe/host/certificates/fake_certificate_engine.hpp"
#include "universe/host/certificates/certificate_files.hpp"
#include "universe/host/certificates/open_ssl.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include <sys/stat.h>

namespace {

using namespace Velmar::Host;
using tests::certDir;
using tests::kClientRadio;
using tests::kServerRadio;
using tests::kServerRadioText;

const std::string kServerCaName = std::string("com.dorvex.velmar.") + kServerRadioText;

core::Bytes serverCaBytes() { return ReadWholeFile(certDir(tests::preparedServerRoot()) / "CA" / "ca.crt"); }

// A client PC that knows the test server.
class PeerCertificatesTest : public ::testing::Test {
public:
    std::filesystem::path cert() const { return certDir(root_.path()); }
    std::filesystem::path peerCa() const { return cert() / (std::string(kServerRadioText) + ".crt"); }
    std::size_t trusted(const std::string& name = kServerCaName) const {
        auto found = platform::TrustStore::forRoot(platform::Root(root_.path())).findByName(name);
        EXPECT_TRUE(found);
        return found ? found->size() : 0;
    }
    std::string serverSerialHex() const {
        const auto shown = tests::openssl({"x509", "-in", peerCa().string(), "-serial", "-noout"});
        return TrimWhitespace(shown.output).substr(7);
    }

    tests::TempDir root_;
    tests::FakeCertificateEngine engine_{root_.path(), kClientRadio};
};

TEST_F(PeerCertificatesTest, InstalledAuthorityIsStoredAndTrusted) {
    const auto bytes = serverCaBytes();
    ASSERT_TRUE(InstallPeerCaCertificate(engine_, kServerRadio, bytes));
    EXPECT_EQ(ReadWholeFile(peerCa()), bytes);
    EXPECT_EQ(trusted(), 1u);
    EXPECT_TRUE(VerifyPeerCertificateSerial(engine_, kServerRadio));
    EXPECT_EQ(engine_.change_notices, 0);

    // Installing again replaces, it does not pile up.
    ASSERT_TRUE(InstallPeerCaCertificate(engine_, kServerRadio, bytes));
    EXPECT_EQ(trusted(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(cert()) == false);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cert()), {}), 1);
}

TEST_F(PeerCertificatesTest, InstallRefusesWhatIsNotThatPeersAuthority) {
    const std::string garbage = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    const struct {
        const char* what;
        core::RadioAddress peer;
        core::Bytes bytes;
    } cases[] = {
        {"no data", kServerRadio, {}},
        {"not a certificate", kServerRadio, core::Bytes(garbage.begin(), garbage.end())},
        {"another radio's authority", kClientRadio, serverCaBytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(InstallPeerCaCertificate(engine_, c.peer, c.bytes));
        EXPECT_FALSE(std::filesystem::exists(cert() / (addressText(c.peer) + ".crt")));
        EXPECT_EQ(trusted(), 0u);
        EXPECT_EQ(trusted(caCommonName(c.peer)), 0u);
    }
}

TEST_F(PeerCertificatesTest, SerialCheckFailureDropsFileAndTrustAndNotifies) {
    const struct {
        const char* what;
        std::function<void(PeerCertificatesTest&)> spoil;
    } cases[] = {
        {"file missing", [](PeerCertificatesTest& t) { std::filesystem::remove(t.peerCa()); }},
        {"trust entry missing",
         [](PeerCertificatesTest& t) {
             ASSERT_TRUE(platform::TrustStore::forRoot(platform::Root(t.root_.path())).remove(kServerCaName));
         }},
        {"file of another authority",
         [](PeerCertificatesTest& t) {
             tests::openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                             "-keyout", "/dev/null", "-out", t.peerCa().string(), "-subj", "/CN=" + kServerCaName});
         }},
        {"folder in place of the file",
         [](PeerCertificatesTest& t) {
             std::filesystem::remove(t.peerCa());
             std::filesystem::create_directories(t.peerCa() / "inside");
         }},
        {"file in place of the Cert folder",
         [](PeerCertificatesTest& t) {
             std::filesystem::remove_all(t.cert());
             std::ofstream(t.cert()) << "x";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(InstallPeerCaCertificate(engine_, kServerRadio, serverCaBytes()));
        engine_.change_notices = 0;
        c.spoil(*this);

        EXPECT_FALSE(VerifyPeerCertificateSerial(engine_, kServerRadio));
        EXPECT_TRUE(std::filesystem::is_directory(cert()));
        EXPECT_FALSE(std::filesystem::exists(peerCa()));
        EXPECT_EQ(trusted(), 0u);
        EXPECT_EQ(engine_.change_notices, 1);
    }
}

TEST_F(PeerCertificatesTest, ReportedSerialIsComparedIgnoringCase) {
    ASSERT_TRUE(InstallPeerCaCertificate(engine_, kServerRadio, serverCaBytes()));
    std::string serial = serverSerialHex();
    std::transform(serial.begin(), serial.end(), serial.begin(), [](unsigned char c) { return std::tolower(c); });

    ReportPeerCaSerial(engine_, "0A1B2C3D4E5F", serial);
    ASSERT_EQ(engine_.jobs.size(), 1u);
    engine_.runJobs();
    EXPECT_TRUE(std::filesystem::exists(peerCa()));
    EXPECT_EQ(trusted(), 1u);
    EXPECT_EQ(engine_.change_notices, 0);

    ReportPeerCaSerial(engine_, kServerRadioText, "01");
    engine_.runJobs();
    EXPECT_FALSE(std::filesystem::exists(peerCa()));
    EXPECT_EQ(trusted(), 0u);
    EXPECT_EQ(engine_.change_notices, 1);
}

TEST_F(PeerCertificatesTest, ReportWithMalformedIdOrSerialIsIgnored) {
    const struct {
        std::string id;
        std::string serial;
    } cases[] = {
        {"0a1b2c3d4e5", "01"},          {"0a1b2c3d4e5f0", "01"}, {"../0a1b2c3d4", "01"},
        {"0a1b2c3d4e5f", ""},           {"0a1b2c3d4e5f", std::string(33, '1')},
        {"0a1b2c3d4e5f", "01 -out x"},  {"0a1b2c3d4e5f", "-in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + " / " + c.serial);
        ReportPeerCaSerial(engine_, c.id, c.serial);
        EXPECT_TRUE(engine_.jobs.empty());
    }
}

TEST_F(PeerCertificatesTest, DeviceCertificateIsRequestedUntilStoredAndThenVerifiesAgainstTheServer) {
    EXPECT_FALSE(CheckDeviceCertificateFile(engine_, 2));
    EXPECT_EQ(engine_.requests, std::vector<DeviceCertificateIndex>{2});

    // The server issues one for this client at index 2.
    tests::PreparedServer server;
    const auto pem = IssueDeviceCertificate(server.engine, kClientRadio, 2);
    ASSERT_FALSE(pem.empty());
    ASSERT_TRUE(StoreDeviceCertificate(engine_, 2, pem));
    const auto stored = cert() / "01020304050602.pem";
    EXPECT_EQ(ReadWholeFile(stored), pem);
    struct stat info {};
    ASSERT_EQ(::stat(stored.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(StoreDeviceCertificate(engine_, kOwnCertificateIndex, pem));

    EXPECT_TRUE(CheckDeviceCertificateFile(engine_, 2));
    EXPECT_EQ(engine_.requests.size(), 1u);

    EXPECT_FALSE(PeerCertificateExists(engine_, kServerRadio, 2));  // the server's authority is not known yet
    ASSERT_TRUE(InstallPeerCaCertificate(engine_, kServerRadio, serverCaBytes()));
    EXPECT_TRUE(PeerCertificateExists(engine_, kServerRadio, 2));
    EXPECT_FALSE(PeerCertificateExists(engine_, kServerRadio, 3));

    // A folder where the file should be is cleared and the certificate requested.
    std::filesystem::create_directories(cert() / "01020304050604.pem" / "x");
    EXPECT_FALSE(CheckDeviceCertificateFile(engine_, 4));
    EXPECT_FALSE(std::filesystem::exists(cert() / "01020304050604.pem"));
    EXPECT_EQ(engine_.requests.back(), 4);
}

TEST_F(PeerCertificatesTest, RemovalsDropFilesAndTrustAndNotifyAsAsked) {
    const auto own = cert() / "01020304050601.pem";
    for (const bool notify : {false, true}) {
        SCOPED_TRACE(notify);
        ASSERT_TRUE(InstallPeerCaCertificate(engine_, kServerRadio, serverCaBytes()));
        std::ofstream(own) << "issued";
        engine_.change_notices = 0;
        RemovePeerCertificateFiles(engine_, kServerRadio, 1, notify);
        EXPECT_FALSE(std::filesystem::exists(own));
        EXPECT_FALSE(std::filesystem::exists(peerCa()));
        EXPECT_EQ(trusted(), 0u);
        EXPECT_EQ(engine_.change_notices, notify ? 1 : 0);
    }

    ASSERT_TRUE(InstallPeerCaCertificate(engine_, kServerRadio, serverCaBytes()));
    std::ofstream(own) << "issued";
    engine_.change_notices = 0;
    RemovePeerCaCertificate(engine_, kServerRadio);
    EXPECT_FALSE(std::filesystem::exists(peerCa()));
    EXPECT_EQ(trusted(), 0u);
    EXPECT_TRUE(std::filesystem::exists(own));
    EXPECT_EQ(engine_.change_notices, 1);
}

}  // namespace
