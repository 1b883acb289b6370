#include "universe/host/certificates/peer_certificates.hpp"

#include "core/log.hpp"
#include "platform/trust_store.hpp"
#include "universe/host/certificates/certificate_files.hpp"
#include "universe/host/certificates/open_ssl.hpp"
#include "universe/host/certificates/root_store.hpp"

#include <algorithm>
#include <cctype>

namespace Velmar::Host {
namespace {

std::filesystem::path peerCaPath(const CertificateFolders& folders, const core::RadioAddress& peer) {
    return folders.cert / (addressText(peer) + ".crt");
}

std::filesystem::path ownDevicePath(const CertificateFolders& folders, const CertificateEngine& engine,
                                    DeviceCertificateIndex index) {
    return folders.cert / (deviceText(engine.localRadioAddress(), index) + ".pem");
}

void forgetPeerCa(CertificateEngine& engine, const CertificateFolders* folders, const core::RadioAddress& peer) {
    if (folders != nullptr) removeEntry(peerCaPath(*folders, peer));
    auto store = platform::TrustStore::forRoot(engine.certificateSettings().root);
    DeleteRootCertificate(store, caCommonName(peer));
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

bool InstallPeerCaCertificate(CertificateEngine& engine, const core::RadioAddress& peer, core::ByteView bytes) {
    if (bytes.empty()) return false;
    const auto folders = preparePrivateFolders(engine.certificateSettings().root, false);
    if (!folders) return false;
    const auto& settings = engine.certificateSettings();
    auto store = platform::TrustStore::forRoot(settings.root);
    DeleteRootCertificate(store, caCommonName(peer));

    const auto crt = peerCaPath(*folders, peer);
    removeEntry(crt);
    bool trusted = false;
    if (writePrivateFile(crt, bytes)) {
        auto work = WorkFolder::create(folders->cert);
        if (work && runOpenSslStep(settings, {"x509", "-outform", "der", "-in", crt.string(), "-out", "_tmp.der"},
                                   work->path())) {
            // The server answers for its own name only: an authority under another name would
            // stay trusted beside the check that looks for this peer's.
            const auto der = ReadWholeFile(work->path() / "_tmp.der");
            auto described = platform::describeCertificate(der);
            if (described && described->name == caCommonName(peer))
                trusted = AddCertificateToRootStore(store, work->path() / "_tmp.der");
            else
                core::log::warn("cert", "refused a certificate authority not named for peer {}", addressText(peer));
        }
    }
    if (!trusted) removeEntry(crt);
    return trusted;
}

bool VerifyPeerCertificateSerial(CertificateEngine& engine, const core::RadioAddress& peer) {
    const auto folders = preparePrivateFolders(engine.certificateSettings().root, false);
    if (folders) {
        const auto crt = peerCaPath(*folders, peer);
        if (isRegularFile(crt)) {
            const auto serial = ReadCertificateSerial(engine.certificateSettings(), crt);
            const auto store = platform::TrustStore::forRoot(engine.certificateSettings().root);
            if (serial && FindRootCertificate(store, peer, *serial)) return true;
        }
    }
    forgetPeerCa(engine, folders ? &*folders : nullptr, peer);
    engine.notifyCertificateChanged();
    return false;
}

bool CheckDeviceCertificateFile(CertificateEngine& engine, DeviceCertificateIndex index) {
    const auto folders = preparePrivateFolders(engine.certificateSettings().root, false);
    if (folders) {
        const auto pem = ownDevicePath(*folders, engine, index);
        if (isRegularFile(pem)) return true;
        removeEntry(pem);
    }
    engine.requestDeviceCertificate(index);
    return false;
}

bool PeerCertificateExists(CertificateEngine& engine, const core::RadioAddress& peer, DeviceCertificateIndex index) {
    const auto folders = preparePrivateFolders(engine.certificateSettings().root, false);
    return folders && VerifyCertificateWithCa(engine.certificateSettings(), peerCaPath(*folders, peer),
                                              ownDevicePath(*folders, engine, index));
}

bool StoreDeviceCertificate(CertificateEngine& engine, DeviceCertificateIndex index, core::ByteView pem) {
    if (index >= kOwnCertificateIndex || pem.empty()) return false;
    const auto folders = preparePrivateFolders(engine.certificateSettings().root, false);
    if (!folders) return false;
    const auto path = ownDevicePath(*folders, engine, index);
    removeEntry(path);
    return static_cast<bool>(writePrivateFile(path, pem));
}

void ReportPeerCaSerial(CertificateEngine& engine, std::string_view peer_id, std::string_view serial) {
    const auto peer = parsePeerId(peer_id);
    if (!peer || !isHexSerial(serial)) return;
    engine.postCertificateJob([&engine, peer = *peer, expected = "serial=" + std::string(serial)] {
        const auto folders = preparePrivateFolders(engine.certificateSettings().root, false);
        if (folders) {
            auto outcome = RunOpenSsl(engine.certificateSettings(),
                                      {"x509", "-in", peerCaPath(*folders, peer).string(), "-serial", "-noout"});
            if (outcome && outcome->exit_code == 0 && equalIgnoringCase(TrimWhitespace(outcome->output), expected))
                return;
        }
        forgetPeerCa(engine, folders ? &*folders : nullptr, peer);
        engine.notifyCertificateChanged();
    });
}

void RemovePeerCaCertificate(CertificateEngine& engine, const core::RadioAddress& peer) {
    const auto folders = preparePrivateFolders(engine.certificateSettings().root, false);
    forgetPeerCa(engine, folders ? &*folders : nullptr, peer);
    engine.notifyCertificateChanged();
}

void RemovePeerCertificateFiles(CertificateEngine& engine, const core::RadioAddress& peer, DeviceCertificateIndex index,
                                bool notify) {
    const auto folders = preparePrivateFolders(engine.certificateSettings().root, false);
    if (folders) removeEntry(ownDevicePath(*folders, engine, index));
    forgetPeerCa(engine, folders ? &*folders : nullptr, peer);
    if (notify) engine.notifyCertificateChanged();
}

}  // namespace Velmar::Host
