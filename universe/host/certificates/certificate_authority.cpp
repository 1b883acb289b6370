#include "universe/host/certificates/certificate_authority.hpp"

#include "core/log.hpp"
#include "platform/trust_store.hpp"
#include "universe/host/certificates/certificate_files.hpp"
#include "universe/host/certificates/open_ssl.hpp"
#include "universe/host/certificates/root_store.hpp"

#include <fmt/format.h>

#include <ctime>
#include <string_view>

namespace Velmar::Host {
namespace {

constexpr char kRsaBits[] = "2048";

core::ByteView textBytes(std::string_view text) {
    return core::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The tool's configuration files are written with Windows line ends, as peers' tools expect.
std::string crlfLines(std::initializer_list<std::string_view> lines) {
    std::string text;
    for (const auto line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

bool writeText(const std::filesystem::path& path, std::string_view text) {
    return static_cast<bool>(writePrivateFile(path, textBytes(text)));
}

// The line that hands the pass phrase to the tool on its standard input (-passin/-passout fd:0).
std::string passPhraseInput(const CertificateSettings& settings) { return settings.pass_phrase + "\n"; }

std::filesystem::path ownCertificatePath(const CertificateFolders& folders, const core::RadioAddress& local) {
    return folders.cert / (deviceText(local, kOwnCertificateIndex) + ".pem");
}

bool caIsValid(CertificateEngine& engine, const CertificateFolders& folders) {
    const auto& settings = engine.certificateSettings();
    const auto ca_crt = folders.ca / "ca.crt";
    const auto ca_key = folders.ca / "ca.key";
    if (!engine.certificateFlag(CertificateFlag::caIssued) || !isRegularFile(ca_crt) || !isRegularFile(ca_key))
        return false;
    const auto serial = ReadCertificateSerial(settings, ca_crt);
    if (!serial || !CheckKeyMatchesCertificate(settings, ca_crt, ca_key)) return false;
    const auto store = platform::TrustStore::forRoot(settings.root);
    if (!FindRootCertificate(store, engine.localRadioAddress(), *serial)) return false;
    return CertificateOutlives(settings, ca_crt, kCaRenewalMarginSeconds);
}

bool ownCertificateIsValid(CertificateEngine& engine, const CertificateFolders& folders) {
    const auto own = ownCertificatePath(folders, engine.localRadioAddress());
    return engine.certificateFlag(CertificateFlag::ownCertificateIssued) && isRegularFile(own) &&
           VerifyCertificateWithCa(engine.certificateSettings(), folders.ca / "ca.crt", own);
}

}  // namespace

bool WriteCaRequestConfig(const std::filesystem::path& path, const core::RadioAddress& address) {
    const std::string common_name = "CN = " + caCommonName(address);
    return writeText(path, crlfLines({
                               "[req]",
                               "distinguished_name = dorvex_velmar",
                               "prompt = no",
                               "x509_extensions = dorvex_velmar_ca",
                               "[dorvex_velmar]",
                               "C = KR",
                               "ST = Gyeonggi-do",
                               "L = Seongnam",
                               "O = DORVEX",
                               "OU = velmar",
                               common_name,
                               "emailAddress = support@dorvex.com",
                               // The authority signs certificates and nothing else, and only
                               // end-entity ones.
                               "[dorvex_velmar_ca]",
                               "basicConstraints = critical,CA:true,pathlen:0",
                               "keyUsage = critical,keyCertSign,cRLSign",
                               "subjectKeyIdentifier = hash",
                               "authorityKeyIdentifier = keyid:always",
                           }));
}

bool WriteCaSigningConfig(const std::filesystem::path& folder, const std::string& device_text,
                          const std::string& serial_text, std::chrono::system_clock::time_point now) {
    // In UTC: the tool reads the trailing Z as UTC, so local time would shift the start by the
    // zone offset.
    const std::time_t start =
        std::chrono::system_clock::to_time_t(now - std::chrono::seconds(kCaRenewalMarginSeconds));
    std::tm utc{};
    ::gmtime_r(&start, &utc);
    const std::string start_line =
        fmt::format("default_startdate = {:02d}{:02d}{:02d}{:02d}{:02d}{:02d}Z", utc.tm_year % 100, utc.tm_mon + 1,
                    utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    const std::string days_line = fmt::format("default_days = {}", kDeviceCertificateValidityDays);
    const std::string alt_name_line = "subjectAltName = DNS:velmar" + device_text;
    // The work folder sits in the Cert folder, so the authority is one level up.
    return writeText(folder / "ca.conf", crlfLines({
                                             "[ca]",
                                             "default_ca = dorvex_velmar_ca",
                                             "[dorvex_velmar_ca]",
                                             "serial = ./serial",
                                             "database = ./database",
                                             "new_certs_dir = .",
                                             "certificate = ../CA/ca.crt",
                                             "private_key = ../CA/ca.key",
                                             "default_md = sha256",
                                             days_line,
                                             start_line,
                                             "x509_extensions = usr_cert",
                                             "policy = policy_match",
                                             "[policy_match]",
                                             "commonName = supplied",
                                             "[usr_cert]",
                                             "extendedKeyUsage = serverAuth, clientAuth",
                                             alt_name_line,
                                         })) &&
           writeText(folder / "serial", serial_text) && writeText(folder / "database", "");
}

bool CreateCertificateAuthority(CertificateEngine& engine) {
    const auto& settings = engine.certificateSettings();
    const auto prepared = preparePrivateFolders(settings.root, true);
    if (!prepared) return false;
    const auto& folders = *prepared;
    const auto local = engine.localRadioAddress();
    auto store = platform::TrustStore::forRoot(settings.root);

    DeleteRootCertificate(store, caCommonName(local));
    removeEntry(folders.ca / "ca.crt");
    removeEntry(folders.ca / "ca.key");
    removeEntry(ownCertificatePath(folders, local));

    auto work = WorkFolder::create(folders.cert);
    if (!work) {
        core::log::warn("cert", "{}", work.error().message());
        return false;
    }
    const auto& dir = work->path();
    const bool made =
        WriteCaRequestConfig(dir / "ca.conf", local) &&
        runOpenSslStep(settings, {"genrsa", "-out", "ca.key", kRsaBits}, dir) &&
        runOpenSslStep(settings,
                       {"req", "-new", "-x509", "-key", "ca.key", "-config", "ca.conf", "-out", "ca.crt", "-set_serial",
                        MakeRandomSerial(kCaFallbackSerial), "-text", "-sha256", "-days",
                        std::to_string(kCaValidityDays), "-batch"},
                       dir) &&
        runOpenSslStep(settings, {"x509", "-outform", "der", "-in", "ca.crt", "-out", "ca.der"}, dir);
    if (!made || !AddCertificateToRootStore(store, dir / "ca.der")) return false;

    // Each radio keeps its own authority; the copies bring it back when that radio returns.
    const auto key = ReadWholeFile(dir / "ca.key");
    const auto crt = ReadWholeFile(dir / "ca.crt");
    const std::string address = addressText(local);
    const bool installed = !key.empty() && !crt.empty() && writePrivateFile(folders.ca / "ca.key", key) &&
                           writePrivateFile(folders.ca / "ca.crt", crt) &&
                           writePrivateFile(folders.ca / (address + ".key"), key) &&
                           writePrivateFile(folders.ca / (address + ".crt"), crt);
    if (!installed) {
        DeleteRootCertificate(store, caCommonName(local));
        removeEntry(folders.ca / "ca.crt");
        removeEntry(folders.ca / "ca.key");
        return false;
    }
    core::log::info("cert", "made the certificate authority of radio {}", address);
    return true;
}

core::Bytes IssueDeviceCertificate(CertificateEngine& engine, const core::RadioAddress& address,
                                   DeviceCertificateIndex index) {
    if (index > kOwnCertificateIndex) return {};
    const auto& settings = engine.certificateSettings();
    const auto folders = preparePrivateFolders(settings.root, true);
    if (!folders) return {};
    auto work = WorkFolder::create(folders->cert);
    if (!work) {
        core::log::warn("cert", "{}", work.error().message());
        return {};
    }
    const auto& dir = work->path();
    const std::string device = deviceText(address, index);
    const bool issued =
        WriteCaSigningConfig(dir, device, MakeRandomSerial(kDeviceFallbackSerial)) &&
        runOpenSslStep(settings, {"genrsa", "-out", "tmp.key", kRsaBits}, dir) &&
        runOpenSslStep(settings, {"req", "-new", "-sha256", "-key", "tmp.key", "-out", "tmp.csr", "-subj", "/CN=velmar" + device},
                       dir) &&
        runOpenSslStep(settings, {"ca", "-config", "ca.conf", "-in", "tmp.csr", "-out", "tmp.crt", "-batch"}, dir) &&
        runOpenSslStep(settings,
                       {"pkcs12", "-export", "-in", "tmp.crt", "-inkey", "tmp.key", "-passout", "fd:0", "-out", "tmp.p12",
                        "-name", "com.dorvex.velmar.http." + device},
                       dir, passPhraseInput(settings)) &&
        runOpenSslStep(settings, {"pkcs12", "-clcerts", "-nodes", "-passin", "fd:0", "-in", "tmp.p12", "-out", "tmp.pem"},
                       dir, passPhraseInput(settings));
    if (!issued) return {};
    core::Bytes pem = ReadWholeFile(dir / "tmp.pem");
    if (pem.empty()) return {};
    if (index != kOwnCertificateIndex) return pem;

    if (!writePrivateFile(dir / "own.pem", pem)) return {};
    if (auto moved = moveNoReplace(dir / "own.pem", folders->cert / (device + ".pem")); !moved) {
        core::log::warn("cert", "{}", moved.error().message());
        return {};
    }
    return core::Bytes{1};
}

bool EnsureCertificates(CertificateEngine& engine, bool quiet) {
    const auto prepared = preparePrivateFolders(engine.certificateSettings().root, true);
    if (!prepared) return false;
    const auto& folders = *prepared;
    bool changed = false;

    if (!caIsValid(engine, folders)) {
        engine.setCertificateFlag(CertificateFlag::caIssued, false);
        if (!CreateCertificateAuthority(engine)) return false;
        engine.setCertificateFlag(CertificateFlag::caIssued, true);
        changed = true;
    }

    if (!ownCertificateIsValid(engine, folders)) {
        const auto local = engine.localRadioAddress();
        removeEntry(ownCertificatePath(folders, local));
        engine.setCertificateFlag(CertificateFlag::ownCertificateIssued, false);
        if (IssueDeviceCertificate(engine, local, kOwnCertificateIndex) != core::Bytes{1}) return false;
        engine.setCertificateFlag(CertificateFlag::ownCertificateIssued, true);
        changed = true;
    }

    if (changed && !quiet) engine.restartHttpsListener();
    return true;
}

core::Result<std::filesystem::path> GetDeviceCertificatePath(const CertificateEngine& engine,
                                                             DeviceCertificateIndex index) {
    auto folders = certificateFolders(engine.certificateSettings().root);
    if (!folders) return folders.error();
    return folders->cert / (deviceText(engine.localRadioAddress(), index) + ".pem");
}

core::Bytes ReadPeerCertificateBundle(CertificateEngine& engine, const core::RadioAddress& device) {
    const auto prepared = preparePrivateFolders(engine.certificateSettings().root, true);
    if (!prepared) return {};
    const auto& folders = *prepared;
    const auto cache_dir = folders.cert / addressText(engine.localRadioAddress());
    if (auto made = ensurePrivateFolder(cache_dir); !made) {
        core::log::warn("cert", "{}", made.error().message());
        return {};
    }
    const auto cache = cache_dir / (deviceText(device, 0) + ".pem");
    if (isRegularFile(cache) && VerifyCertificateWithCa(engine.certificateSettings(), folders.ca / "ca.crt", cache)) {
        if (auto cached = ReadWholeFile(cache); !cached.empty()) return cached;
    }

    core::Bytes issued = IssueDeviceCertificate(engine, device, 0);
    engine.postCertificateJob([cache, issued] {
        removeEntry(cache);
        // A failed issue leaves no cache file, so the next request issues again.
        if (issued.empty()) return;
        if (auto written = writePrivateFile(cache, issued); !written)
            core::log::warn("cert", "cannot cache a device certificate: {}", written.error().message());
    });
    return issued;
}

}  // namespace Velmar::Host
