#include "universe/engine/server_certificates.hpp"

#include "core/log.hpp"
#include "core/session_frame.hpp"
#include "universe/engine/server_engine.hpp"
#include "universe/host/certificates/certificate_authority.hpp"
#include "universe/host/certificates/certificate_files.hpp"

#include <asio/post.hpp>

namespace Velmar::Kvm {
namespace {

constexpr const char* kServerCertificatesArea = "cert";

}  // namespace

ServerCertificates::ServerCertificates(ServerEngine& engine)
    : EngineCertificates(engine, engine.config_), engine_(engine) {}

void ServerCertificates::PostCaCertificate(int slot) {
    postAnswer(slot, core::BT_MSG_CA_CERTIFICATE, [this]() -> core::Bytes {
        const auto folders = Velmar::Host::certificateFolders(certificateSettings().root);
        if (!folders) return {};
        return Velmar::Host::ReadWholeFile(folders->ca / "ca.crt");
    });
}

void ServerCertificates::PostIssuedCertificate(int slot, const core::RadioAddress& device,
                                               Velmar::Host::DeviceCertificateIndex index) {
    postAnswer(slot, core::BT_MSG_CERTIFICATE_STATE,
               [this, device, index] { return Velmar::Host::IssueDeviceCertificate(*this, device, index); });
}

void ServerCertificates::PostDeviceCertificateBundle(int slot, const core::RadioAddress& device) {
    postAnswer(slot, core::BT_MSG_CERTIFICATE_STATE,
               [this, device] { return Velmar::Host::ReadPeerCertificateBundle(*this, device); });
}

void ServerCertificates::postAnswer(int slot, std::uint8_t type, std::function<core::Bytes()> make) {
    postCertificateJob([this, slot, type, make = std::move(make)] {
        if (!Velmar::Host::EnsureCertificates(*this, false)) return;
        const auto data = make();
        // Empty or too long for one frame: nothing goes out, and the device asks again.
        const auto frame = core::encodeCertificateFrame(type, data);
        if (!frame) {
            core::log::info(kServerCertificatesArea, "slot {}: no certificate message {:#04x} ({} bytes)", slot, type,
                            data.size());
            return;
        }
        if (!engine_.SendRfcommMessage(slot, *frame))
            core::log::info(kServerCertificatesArea, "slot {}: its session ended before the certificate message {:#04x}",
                            slot, type);
    });
}

core::RadioAddress ServerCertificates::localRadioAddress() const { return engine_.config().general.radio; }

void ServerCertificates::restartHttpsListener() { engine_.RestartHttpsListener(); }

}  // namespace Velmar::Kvm
