#include "universe/host/certificates/certificate_authority.hpp"

#include "platform/trust_store.hpp"
#include "tests/support/child_process.hpp"
#include "tests/universe/host/certificates/fake_certificate_engine.hpp"
#include "universe/host/certificates/certificate_files.hpp"
#include "universe/host/certificates/open_ssl.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include <sys/stat.h>

namespace {

using namespace Velmar::Host;
using tests::certDir;
using tests::kServerRadio;
using tests::kServerRadioText;
using tests::openssl;

const std::string kOwnName = std::string(kServerRadioText) + "0a";

unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::string fileText(const std::filesystem::path& path) {
    const auto bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// "Dec  1 06:43:00 2026 GMT" as the tool prints validity dates.
std::time_t parseToolDate(const std::string& text) {
    std::tm tm{};
    EXPECT_NE(::strptime(text.c_str(), "%b %d %H:%M:%S %Y GMT", &tm), nullptr) << text;
    return ::timegm(&tm);
}

std::string lineValue(const std::string& text, const std::string& key) {
    const auto at = text.find(key);
    if (at == std::string::npos) return {};
    const auto end = text.find('\n', at);
    return text.substr(at + key.size(), end - at - key.size());
}

// Entries a finished run must not leave in the Cert folder: work folders and the tool's
// working files.
std::vector<std::string> leftovers(const std::filesystem::path& cert) {
    std::vector<std::string> found;
    if (!std::filesystem::exists(cert)) return found;
    for (const auto& entry : std::filesystem::directory_iterator(cert)) {
        const auto name = entry.path().filename().string();
        if (name.rfind(".work-", 0) == 0 || name.rfind("tmp.", 0) == 0 || name == "ca.conf" || name == "serial" ||
            name == "database")
            found.push_back(name);
    }
    return found;
}

std::uint64_t trustedSerial(const std::filesystem::path& root) {
    auto found = platform::TrustStore::forRoot(platform::Root(root)).findByName(std::string("com.dorvex.velmar.") +
                                                                                kServerRadioText);
    EXPECT_TRUE(found);
    if (!found || found->size() != 1) return 0;
    std::uint64_t value = 0;
    for (const auto byte : found->front().serial) value = (value << 8) | byte;
    return value;
}

std::size_t trustedCount(const std::filesystem::path& root) {
    auto found = platform::TrustStore::forRoot(platform::Root(root)).findByName(std::string("com.dorvex.velmar.") +
                                                                                kServerRadioText);
    return found ? found->size() : 0;
}

TEST(EnsureCertificatesTest, EmptyRootGetsAnAuthorityAndTheOwnCertificate) {
    tests::TempDir root;
    tests::FakeCertificateEngine engine(root.path(), kServerRadio);
    const auto before = std::time(nullptr);
    ASSERT_TRUE(EnsureCertificates(engine, false));
    const auto after = std::time(nullptr);

    const auto cert = certDir(root.path());
    const auto ca = cert / "CA" / "ca.crt";
    const auto own = cert / (kOwnName + ".pem");
    EXPECT_TRUE(engine.certificateFlag(CertificateFlag::caIssued));
    EXPECT_TRUE(engine.certificateFlag(CertificateFlag::ownCertificateIssued));
    EXPECT_EQ(engine.listener_restarts, 1);

    const auto verified = openssl({"verify", "-CAfile", ca.string(), own.string()});
    EXPECT_EQ(verified.exit_code, 0);
    EXPECT_EQ(verified.output, own.string() + ": OK\n");

    const auto shown =
        openssl({"x509", "-noout", "-subject", "-dates", "-ext", "subjectAltName,extendedKeyUsage", "-in", own.string()});
    EXPECT_NE(shown.output.find("subject=CN = velmar" + kOwnName), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("DNS:velmar" + kOwnName), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("TLS Web Server Authentication"), std::string::npos) << shown.output;
    // Valid from 15 days before the issue, for 800 days from the issue.
    const auto not_before = parseToolDate(lineValue(shown.output, "notBefore="));
    const auto not_after = parseToolDate(lineValue(shown.output, "notAfter="));
    EXPECT_GE(not_before, before - kCaRenewalMarginSeconds - 1);
    EXPECT_LE(not_before, after - kCaRenewalMarginSeconds + 1);
    EXPECT_GE(not_after, before + 800 * 86400 - 1);
    EXPECT_LE(not_after, after + 800 * 86400 + 1);

    const auto authority = openssl({"x509", "-noout", "-subject", "-dates", "-ext", "basicConstraints,keyUsage", "-in",
                                    ca.string()});
    EXPECT_NE(authority.output.find("CN = com.dorvex.velmar." + std::string(kServerRadioText)), std::string::npos)
        << authority.output;
    EXPECT_NE(authority.output.find("critical\n    CA:TRUE, pathlen:0"), std::string::npos) << authority.output;
    EXPECT_NE(authority.output.find("critical\n    Certificate Sign, CRL Sign\n"), std::string::npos)
        << authority.output;
    const auto ca_not_after = parseToolDate(lineValue(authority.output, "notAfter="));
    EXPECT_GE(ca_not_after, before + 824 * 86400 - 1);
    EXPECT_LE(ca_not_after, after + 824 * 86400 + 1);

    // Trusted under its common name with its own serial; kept per radio.
    const auto serial = ReadCertificateSerial(engine.certificateSettings(), ca);
    ASSERT_TRUE(serial);
    EXPECT_EQ(trustedSerial(root.path()), *serial);
    EXPECT_EQ(ReadWholeFile(cert / "CA" / (std::string(kServerRadioText) + ".crt")), ReadWholeFile(ca));
    EXPECT_EQ(ReadWholeFile(cert / "CA" / (std::string(kServerRadioText) + ".key")),
              ReadWholeFile(cert / "CA" / "ca.key"));

    // Keys for the service only, no working files left.
    EXPECT_EQ(modeOf(cert), 0700u);
    EXPECT_EQ(modeOf(cert / "CA"), 0700u);
    for (const auto& key : {cert / "CA" / "ca.key", own, cert / "CA" / (std::string(kServerRadioText) + ".key")})
        EXPECT_EQ(modeOf(key), 0600u) << key;
    EXPECT_TRUE(leftovers(cert).empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cert / "CA"), {}), 4);
}

TEST(EnsureCertificatesTest, SecondRunChangesNothing) {
    tests::PreparedServer server;
    const auto ca = ReadWholeFile(server.cert() / "CA" / "ca.crt");
    const auto own = ReadWholeFile(server.cert() / (kOwnName + ".pem"));
    const auto serial = trustedSerial(server.root.path());

    ASSERT_TRUE(EnsureCertificates(server.engine, false));
    EXPECT_TRUE(server.engine.flag_writes.empty());
    EXPECT_EQ(server.engine.listener_restarts, 0);
    EXPECT_EQ(ReadWholeFile(server.cert() / "CA" / "ca.crt"), ca);
    EXPECT_EQ(ReadWholeFile(server.cert() / (kOwnName + ".pem")), own);
    EXPECT_EQ(trustedSerial(server.root.path()), serial);
    EXPECT_TRUE(leftovers(server.cert()).empty());
}

TEST(EnsureCertificatesTest, AuthorityExpiringWithinTheMarginIsMadeAnewWithTheOwnCertificate) {
    tests::PreparedServer server;
    const auto ca_dir = server.cert() / "CA";
    // An authority of this radio that ends in ten days, trusted, with an own certificate of it.
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt", "-days", "10",
             "-subj", "/CN=com.dorvex.velmar." + std::string(kServerRadioText), "-set_serial", "4660"},
            ca_dir);
    openssl({"x509", "-outform", "der", "-in", "ca.crt", "-out", "ca.der"}, ca_dir);
    auto store = platform::TrustStore::forRoot(platform::Root(server.root.path()));
    ASSERT_TRUE(store.remove("com.dorvex.velmar." + std::string(kServerRadioText)));
    ASSERT_TRUE(store.add(ReadWholeFile(ca_dir / "ca.der")));
    std::filesystem::remove(ca_dir / "ca.der");
    std::filesystem::remove(server.cert() / (kOwnName + ".pem"));
    ASSERT_EQ(IssueDeviceCertificate(server.engine, kServerRadio, kOwnCertificateIndex), core::Bytes{1});
    const auto own = server.cert() / (kOwnName + ".pem");
    ASSERT_TRUE(VerifyCertificateWithCa(server.engine.certificateSettings(), ca_dir / "ca.crt", own));
    ASSERT_EQ(trustedSerial(server.root.path()), 4660u);

    ASSERT_TRUE(EnsureCertificates(server.engine, true));
    EXPECT_NE(trustedSerial(server.root.path()), 4660u);
    EXPECT_TRUE(CertificateOutlives(server.engine.certificateSettings(), ca_dir / "ca.crt", kCaRenewalMarginSeconds));
    EXPECT_TRUE(VerifyCertificateWithCa(server.engine.certificateSettings(), ca_dir / "ca.crt", own));
    using Write = std::pair<CertificateFlag, bool>;
    EXPECT_EQ(server.engine.flag_writes,
              (std::vector<Write>{{CertificateFlag::caIssued, false},
                                  {CertificateFlag::caIssued, true},
                                  {CertificateFlag::ownCertificateIssued, false},
                                  {CertificateFlag::ownCertificateIssued, true}}));
    EXPECT_EQ(server.engine.listener_restarts, 0);  // quiet
}

TEST(EnsureCertificatesTest, AuthorityThatIsNotTheTrustedOneIsMadeAnew) {
    const std::string name = "com.dorvex.velmar." + std::string(kServerRadioText);
    const struct {
        const char* what;
        std::function<void(tests::PreparedServer&)> spoil;
    } cases[] = {
        {"certificate without key", [](tests::PreparedServer& s) { std::filesystem::remove(s.cert() / "CA" / "ca.key"); }},
        {"a second trusted certificate of the name",
         [&](tests::PreparedServer& s) {
             openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                      "other.key", "-outform", "der", "-out", "other.der", "-subj", "/CN=" + name},
                     s.root.path());
             ASSERT_TRUE(platform::TrustStore::forRoot(platform::Root(s.root.path()))
                             .add(ReadWholeFile(s.root.path() / "other.der")));
         }},
        {"the trusted certificate has another serial",
         [&](tests::PreparedServer& s) {
             openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                      "other.key", "-outform", "der", "-out", "other.der", "-subj", "/CN=" + name},
                     s.root.path());
             auto store = platform::TrustStore::forRoot(platform::Root(s.root.path()));
             ASSERT_TRUE(store.remove(name));
             ASSERT_TRUE(store.add(ReadWholeFile(s.root.path() / "other.der")));
         }},
        {"the flag says it was never issued",
         [](tests::PreparedServer& s) { s.engine.setFlag(CertificateFlag::caIssued, false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tests::PreparedServer server;
        const auto old_ca = ReadWholeFile(server.cert() / "CA" / "ca.crt");
        c.spoil(server);

        ASSERT_TRUE(EnsureCertificates(server.engine, false));
        const auto ca = server.cert() / "CA" / "ca.crt";
        EXPECT_NE(ReadWholeFile(ca), old_ca);
        EXPECT_EQ(trustedCount(server.root.path()), 1u);
        EXPECT_EQ(trustedSerial(server.root.path()), ReadCertificateSerial(server.engine.certificateSettings(), ca));
        EXPECT_TRUE(VerifyCertificateWithCa(server.engine.certificateSettings(), ca,
                                            server.cert() / (kOwnName + ".pem")));
        EXPECT_EQ(server.engine.listener_restarts, 1);
    }
}

TEST(EnsureCertificatesTest, OwnCertificateThatDoesNotVerifyIsIssuedAgainUnderTheSameAuthority) {
    tests::PreparedServer server;
    const auto ca = ReadWholeFile(server.cert() / "CA" / "ca.crt");
    const auto own = server.cert() / (kOwnName + ".pem");
    std::ofstream(own) << "-----BEGIN CERTIFICATE-----\nnot one\n-----END CERTIFICATE-----\n";

    ASSERT_TRUE(EnsureCertificates(server.engine, false));
    EXPECT_EQ(ReadWholeFile(server.cert() / "CA" / "ca.crt"), ca);
    EXPECT_TRUE(VerifyCertificateWithCa(server.engine.certificateSettings(), server.cert() / "CA" / "ca.crt", own));
    using Write = std::pair<CertificateFlag, bool>;
    EXPECT_EQ(server.engine.flag_writes, (std::vector<Write>{{CertificateFlag::ownCertificateIssued, false},
                                                             {CertificateFlag::ownCertificateIssued, true}}));
}

TEST(EnsureCertificatesTest, FailingAuthorityStepLeavesNoCertificateAndReportsFailure) {
    // The three tool steps of making an authority on an empty root: key, certificate, DER copy.
    for (int step = 1; step <= 3; ++step) {
        SCOPED_TRACE(step);
        tests::TempDir root;
        tests::FakeCertificateEngine engine(root.path(), kServerRadio);
        engine.settings().openssl = tests::failingOpenssl(root.path(), step);

        EXPECT_FALSE(EnsureCertificates(engine, false));
        const auto cert = certDir(root.path());
        EXPECT_FALSE(engine.certificateFlag(CertificateFlag::caIssued));
        EXPECT_FALSE(engine.certificateFlag(CertificateFlag::ownCertificateIssued));
        EXPECT_FALSE(std::filesystem::exists(cert / "CA" / "ca.crt"));
        EXPECT_FALSE(std::filesystem::exists(cert / "CA" / "ca.key"));
        EXPECT_FALSE(std::filesystem::exists(cert / (kOwnName + ".pem")));
        EXPECT_EQ(trustedCount(root.path()), 0u);
        EXPECT_TRUE(leftovers(cert).empty());
        EXPECT_EQ(engine.listener_restarts, 0);
    }
}

TEST(EnsureCertificatesTest, FailingIssueStepLeavesNoCertificateAndReportsFailure) {
    // The five tool steps of an issue: key, request, signing, PKCS#12 out and back.
    for (int step = 1; step <= 5; ++step) {
        SCOPED_TRACE(step);
        tests::PreparedServer server;
        const auto own = server.cert() / (kOwnName + ".pem");
        std::filesystem::remove(own);
        // What an earlier issue could have left behind must not be handed out.
        std::ofstream(server.cert() / "tmp.pem") << "stale";
        // The check of the authority makes five calls first: serial, key check, two moduli, end date.
        server.engine.settings().openssl = tests::failingOpenssl(server.root.path(), 5 + step);

        EXPECT_FALSE(EnsureCertificates(server.engine, false));
        EXPECT_FALSE(server.engine.certificateFlag(CertificateFlag::ownCertificateIssued));
        EXPECT_FALSE(std::filesystem::exists(own));
        EXPECT_TRUE(server.engine.certificateFlag(CertificateFlag::caIssued));
        std::filesystem::remove(server.cert() / "tmp.pem");
        EXPECT_TRUE(leftovers(server.cert()).empty());
    }
}

TEST(EnsureCertificatesTest, UnusableProgramDataFailsEverything) {
    tests::TempDir dir;
    std::ofstream(dir.path() / "ProgramData") << "a file where the folder should be";
    tests::FakeCertificateEngine engine(dir.path(), kServerRadio);
    EXPECT_FALSE(EnsureCertificates(engine, false));
    EXPECT_TRUE(IssueDeviceCertificate(engine, kServerRadio, 3).empty());
    EXPECT_TRUE(ReadPeerCertificateBundle(engine, tests::kClientRadio).empty());
    EXPECT_FALSE(GetDeviceCertificatePath(engine, 10));
}

TEST(IssueDeviceCertificateTest, OtherIndexesAreHandedOutAndLeaveNoFile) {
    tests::PreparedServer server;
    const auto pem = IssueDeviceCertificate(server.engine, tests::kClientRadio, 3);
    ASSERT_FALSE(pem.empty());
    const std::string text(pem.begin(), pem.end());
    EXPECT_NE(text.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
    EXPECT_NE(text.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
    EXPECT_NE(text.find("friendlyName: com.dorvex.velmar.http.01020304050603"), std::string::npos);

    const auto copy = server.root.path() / "issued.pem";
    std::ofstream(copy, std::ios::binary) << text;
    const auto shown = openssl({"x509", "-noout", "-subject", "-ext", "subjectAltName", "-in", copy.string()});
    EXPECT_NE(shown.output.find("subject=CN = velmar01020304050603"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("DNS:velmar01020304050603"), std::string::npos) << shown.output;
    EXPECT_TRUE(VerifyCertificateWithCa(server.engine.certificateSettings(), server.cert() / "CA" / "ca.crt", copy));

    EXPECT_FALSE(std::filesystem::exists(server.cert() / "01020304050603.pem"));
    EXPECT_TRUE(leftovers(server.cert()).empty());
    EXPECT_TRUE(IssueDeviceCertificate(server.engine, tests::kClientRadio, 11).empty());
}

TEST(IssueDeviceCertificateTest, OwnIndexNeverReplacesAnExistingFile) {
    tests::PreparedServer server;
    const auto own = server.cert() / (kOwnName + ".pem");
    const auto before = ReadWholeFile(own);
    EXPECT_TRUE(IssueDeviceCertificate(server.engine, kServerRadio, kOwnCertificateIndex).empty());
    EXPECT_EQ(ReadWholeFile(own), before);
    EXPECT_TRUE(leftovers(server.cert()).empty());
}

TEST(CreateCertificateAuthorityTest, RequestTextNamesTheRadioAndLimitsTheAuthority) {
    tests::TempDir dir;
    ASSERT_TRUE(WriteCaRequestConfig(dir.path() / "ca.conf", kServerRadio));
    const std::string conf = fileText(dir.path() / "ca.conf");
    EXPECT_EQ(conf.rfind("[req]\r\ndistinguished_name = dorvex_velmar\r\nprompt = no\r\n", 0), 0u) << conf;
    for (const std::string line : {"O = DORVEX", "OU = velmar", "CN = com.dorvex.velmar.0a1b2c3d4e5f",
                                   "basicConstraints = critical,CA:true,pathlen:0",
                                   "keyUsage = critical,keyCertSign,cRLSign"})
        EXPECT_NE(conf.find("\r\n" + line + "\r\n"), std::string::npos) << line;
    EXPECT_EQ(conf.find('\n', conf.size() - 1), conf.size() - 1);
    EXPECT_EQ(conf.find("\n\n"), std::string::npos);
}

TEST(IssueDeviceCertificateTest, SigningTextStartsFifteenDaysBackInUtc) {
    tests::TempDir dir;
    std::tm when{};
    when.tm_year = 2031 - 1900;
    when.tm_mon = 0;
    when.tm_mday = 5;
    when.tm_hour = 3;
    const auto now = std::chrono::system_clock::from_time_t(::timegm(&when));
    ASSERT_TRUE(WriteCaSigningConfig(dir.path(), "0a1b2c3d4e5f03", "0123", now));
    const std::string conf = fileText(dir.path() / "ca.conf");
    EXPECT_NE(conf.find("\r\ndefault_startdate = 301221030000Z\r\n"), std::string::npos) << conf;
    EXPECT_NE(conf.find("\r\ndefault_days = 800\r\n"), std::string::npos);
    EXPECT_NE(conf.find("\r\nsubjectAltName = DNS:velmar0a1b2c3d4e5f03\r\n"), std::string::npos);
    EXPECT_EQ(conf.rfind("[ca]\r\ndefault_ca = dorvex_velmar_ca\r\n", 0), 0u);
    EXPECT_EQ(fileText(dir.path() / "serial"), "0123");
    EXPECT_EQ(fileText(dir.path() / "database"), "");
}

TEST(DeviceCertificateTlsTest, ServerWithTheOwnCertificateCompletesAHandshake) {
    tests::PreparedServer server;
    const auto own = server.cert() / (kOwnName + ".pem");
    const auto ca = server.cert() / "CA" / "ca.crt";
    const auto log = server.root.path() / "s_server.log";
    tests::ChildProcess s_server("/usr/bin/env",
                                 {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", own.string(), "-key",
                                  own.string(), "-naccept", "1", "-www"},
                                 {}, log);
    std::string port;
    ASSERT_TRUE(tests::eventually([&] {
        const std::string text = fileText(log);
        const auto at = text.find("ACCEPT 127.0.0.1:");
        if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
        port = text.substr(at + 17, text.find('\n', at) - at - 17);
        return true;
    })) << fileText(log);

    platform::ProcessOptions options;
    options.input = "GET / HTTP/1.0\r\n\r\n";
    options.timeout = std::chrono::seconds(30);
    auto client = platform::runProcess({"openssl", "s_client", "-connect", "127.0.0.1:" + port, "-CAfile", ca.string(),
                                        "-verify_return_error", "-verify_hostname", "velmar" + kOwnName, "-ign_eof"},
                                       options);
    ASSERT_TRUE(client);
    EXPECT_FALSE(client->timed_out);
    EXPECT_EQ(client->exit_code, 0) << client->errors;
    EXPECT_NE(client->output.find("Verify return code: 0 (ok)"), std::string::npos) << client->output;
    EXPECT_NE(client->output.find("HTTP/1.0 200 ok"), std::string::npos);
    EXPECT_EQ(s_server.waitFor(std::chrono::seconds(30)), 0);
}

TEST(ReadPeerCertificateBundleTest, IssuesOnceThenServesTheCacheWhileItVerifies) {
    tests::PreparedServer server;
    const auto cache = server.cert() / kServerRadioText / "01020304050600.pem";

    const auto first = ReadPeerCertificateBundle(server.engine, tests::kClientRadio);
    ASSERT_FALSE(first.empty());
    EXPECT_FALSE(std::filesystem::exists(cache));  // written by the job after this one
    server.engine.runJobs();
    EXPECT_EQ(ReadWholeFile(cache), first);
    EXPECT_EQ(modeOf(cache), 0600u);
    EXPECT_EQ(modeOf(cache.parent_path()), 0700u);

    EXPECT_EQ(ReadPeerCertificateBundle(server.engine, tests::kClientRadio), first);
    EXPECT_TRUE(server.engine.jobs.empty());

    // A cache that no longer verifies is replaced by a new issue.
    std::ofstream(cache) << "broken";
    const auto again = ReadPeerCertificateBundle(server.engine, tests::kClientRadio);
    ASSERT_FALSE(again.empty());
    EXPECT_NE(again, first);
    server.engine.runJobs();
    EXPECT_EQ(ReadWholeFile(cache), again);

    // A failed issue leaves no cache behind.
    std::ofstream(cache) << "broken";
    server.engine.settings().openssl = tests::failingOpenssl(server.root.path(), 2);
    EXPECT_TRUE(ReadPeerCertificateBundle(server.engine, tests::kClientRadio).empty());
    server.engine.runJobs();
    EXPECT_FALSE(std::filesystem::exists(cache));
}

TEST(GetDeviceCertificatePathTest, NamesTheLocalDeviceText) {
    tests::TempDir dir;
    tests::FakeCertificateEngine engine(dir.path(), kServerRadio);
    auto path = GetDeviceCertificatePath(engine, 10);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, certDir(dir.path()) / (kOwnName + ".pem"));
    EXPECT_EQ(*GetDeviceCertificatePath(engine, 2), certDir(dir.path()) / (std::string(kServerRadioText) + "02.pem"));
}

}  // namespace
