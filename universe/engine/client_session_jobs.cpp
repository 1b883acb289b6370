#include "universe/engine/client_session_jobs.hpp"

#include "core/log.hpp"
#include "universe/host/certificates/certificate_authority.hpp"
#include "universe/host/certificates/peer_certificates.hpp"
#include "universe/transport/network/adapter_rules.hpp"
#include "universe/transport/network/network_records.hpp"

#include <asio/dispatch.hpp>
#include <asio/post.hpp>

#include <filesystem>

namespace Velmar::Kvm {
namespace {

constexpr const char* kClientSessionJobsArea = "rfcomm-client";

using SessionJobsMonitor = Velmar::Http::ClientNetworkMonitor;
using Velmar::Http::addressKnown;


// What the monitor restarts after the server announced its addresses: the link for a new port,
// with the address tables for a new address, and the HTTPS server too when it was not running.
unsigned restartFlagsFor(int answer) {
    switch (answer) {
    case SessionJobsMonitor::kPortChanged: return SessionJobsMonitor::kConnectLink;
    case SessionJobsMonitor::kChangedWhileServing: return SessionJobsMonitor::kConnectLink | SessionJobsMonitor::kRebuildTables;
    default: return SessionJobsMonitor::kConnectAll;
    }
}

core::Bytes toServerFrame(std::uint8_t type, core::ByteView payload) {
    return *core::encodeSessionFrame(core::SessionDirection::ToServer, type, payload);
}

}  // namespace

ClientSessionJobs::ClientSessionJobs(Services services) : services_(std::move(services)) {}

void ClientSessionJobs::NotifyCertificateChange() {
    asio::dispatch(services_.client, [this] {
        if (ca_request_sent_) return;
        // The link and the HTTPS server both rest on the authority that is to come.
        services_.monitor->PostSetMode(SessionJobsMonitor::kStopBoth, false);
        if (services_.send(toServerFrame(core::BT_MSG_CERT_CHANGED, {}))) ca_request_sent_ = true;
    });
}

void ClientSessionJobs::SendCertificateState(std::uint8_t index) {
    asio::dispatch(services_.client, [this, index] {
        if (certificate_request_sent_) return;
        services_.monitor->PostSetMode(SessionJobsMonitor::kStopServer, false);
        const std::uint8_t payload[] = {index};
        if (services_.send(toServerFrame(core::BT_MSG_CERT_STATE, payload))) certificate_request_sent_ = true;
    });
}

void ClientSessionJobs::SendDeviceRecord(std::size_t index) {
    const auto own = Velmar::Http::MakePeerAddressRecord(services_.engine->serverRecord(index).peer,
                                                         services_.engine->configuredPort());
    std::array<std::uint8_t, core::PeerAddressRecord::kSize> payload{};
    writePeerAddressRecord(own, payload);
    (void)services_.send(toServerFrame(core::BT_MSG_ADDRESS_TO_SERVER, payload));
}

void ClientSessionJobs::connected() {
    ca_request_sent_ = false;
    certificate_request_sent_ = false;
}

void ClientSessionJobs::serverHello(const core::RadioAddress& server) {
    asio::post(services_.network, [this, server] { HelloJob(server); });
}

void ClientSessionJobs::frame(const core::RadioAddress& server, const core::SessionFrame& frame) {
    // Fixed frames act only at their exact length: the buffer behind a shorter one still holds an
    // older frame's bytes.
    switch (frame.type) {
    case core::BT_MSG_ADDRESS_TO_CLIENT:
        if (frame.payload.size() == core::PeerAddressRecord::kSize) postNetworkJob(&ClientSessionJobs::AddressJob, server, frame.payload);
        break;
    case core::BT_MSG_RECORD_TO_CLIENT:
        if (frame.payload.size() == 2 * core::PeerAddressRecord::kSize)
            postNetworkJob(&ClientSessionJobs::RecordJob, server, frame.payload);
        break;
    case core::BT_MSG_CA_CERTIFICATE:
        ca_request_sent_ = false;
        if (const auto data = core::certificateFrameData(frame.type, frame.payload)) {
            postNetworkJob(&ClientSessionJobs::CaJob, server, *data);
        } else {
            core::log::warn(kClientSessionJobsArea, "the server's authority came without its tag; asked again");
            NotifyCertificateChange();
        }
        break;
    case core::BT_MSG_CERTIFICATE_STATE:
        certificate_request_sent_ = false;
        if (const auto data = core::certificateFrameData(frame.type, frame.payload)) {
            postNetworkJob(&ClientSessionJobs::CertificateJob, server, *data);
        } else {
            core::log::warn(kClientSessionJobsArea, "a device certificate came without its tag; asked again");
            asio::post(services_.network, [this, server] {
                if (const auto index = indexOf(server)) SendCertificateState(static_cast<std::uint8_t>(*index));
            });
        }
        break;
    default:
        break;
    }
}

void ClientSessionJobs::postNetworkJob(void (ClientSessionJobs::*job)(const core::RadioAddress&, const core::Bytes&),
                                       const core::RadioAddress& server, core::ByteView payload) {
    asio::post(services_.network, [this, job, server, copy = core::Bytes(payload.begin(), payload.end())] {
        (this->*job)(server, copy);
    });
}

std::optional<std::size_t> ClientSessionJobs::indexOf(const core::RadioAddress& server) const {
    const auto& monitor = *services_.monitor;
    if (monitor.selectedServer() != server) return std::nullopt;
    return monitor.currentIndex();
}

void ClientSessionJobs::HelloJob(const core::RadioAddress& server) {
    const auto index = indexOf(server);
    if (!index) return;
    if (services_.engine->serverRecord(*index).peer.pending != 0) SendDeviceRecord(*index);
    // Each check asks the server itself for what is missing.
    asio::post(services_.certificates, [this, server, device = static_cast<Velmar::Host::DeviceCertificateIndex>(*index)] {
        auto& certificates = *services_.certificate_engine;
        if (Velmar::Host::VerifyPeerCertificateSerial(certificates, server))
            (void)Velmar::Host::CheckDeviceCertificateFile(certificates, device);
    });
}

void ClientSessionJobs::AddressJob(const core::RadioAddress& server, const core::Bytes& payload) {
    const auto index = indexOf(server);
    const auto announced = core::readPeerAddressRecord(payload);
    if (!index || !announced) return;
    const int answer = services_.monitor->OnServerAddress(*announced);
    if (answer < 0) return;
    // The echo as it came, then this PC's own record: the server clears what the echo confirms.
    core::Bytes reply(payload);
    reply.resize(2 * core::PeerAddressRecord::kSize);
    const auto own = Velmar::Http::MakePeerAddressRecord(services_.engine->serverRecord(*index).peer,
                                                         services_.engine->configuredPort());
    writePeerAddressRecord(own, std::span<std::uint8_t, core::PeerAddressRecord::kSize>(
                                    reply.data() + core::PeerAddressRecord::kSize, core::PeerAddressRecord::kSize));
    (void)services_.send(toServerFrame(core::BT_MSG_RECORD_TO_SERVER, reply));
    if (answer != SessionJobsMonitor::kUnchanged && Velmar::Http::RecordHoldsAddress(*announced)) services_.monitor->PostSetFlag(restartFlagsFor(answer));
}

void ClientSessionJobs::RecordJob(const core::RadioAddress& server, const core::Bytes& payload) {
    using Block = core::PeerAddressBlock;
    const auto index = indexOf(server);
    const auto bytes = core::ByteView(payload);
    const auto echo = core::readPeerAddressRecord(bytes.first(core::PeerAddressRecord::kSize));
    const auto announced = core::readPeerAddressRecord(bytes.subspan(core::PeerAddressRecord::kSize));
    if (!index || !echo || !announced) return;
    auto& record = services_.engine->serverRecord(*index);
    auto& own = record.peer;
    // A flag is cleared only by an echo of the value that stands now.
    const std::uint8_t before = own.pending;
    const std::uint8_t echoed = echo->changes;
    if ((echoed & Block::kIpv4Changed) && echo->ipv4 == own.local_ipv4) own.pending &= ~Block::kIpv4Changed;
    if ((echoed & Block::kIpv6Changed) && echo->ipv6 == own.local_ipv6) own.pending &= ~Block::kIpv6Changed;
    if ((echoed & Block::kPortChanged) && echo->port == services_.engine->configuredPort())
        own.pending &= ~Block::kPortChanged;
    if (own.pending != before) services_.engine->PostServerRecordWrite(*index, record);
    // The server now admits what it confirmed: the tables and the HTTPS server follow, the link
    // too unless only the port moved. Then the link stays, and its control channel tells the
    // server the new port, where the server mounts this PC's share again.
    if (addressKnown(own.local_ipv4) || addressKnown(own.local_ipv6)) {
        const bool port_only = echoed == Block::kPortChanged;
        services_.monitor->PostSetFlag(port_only ? SessionJobsMonitor::kRebuildTables | SessionJobsMonitor::kStartServer
                                                 : SessionJobsMonitor::kConnectAll);
        if (port_only) services_.engine->SendMapHostRequest();
    }
    const int answer = services_.monitor->OnServerAddress(*announced);
    if (answer >= 0 && Velmar::Http::RecordHoldsAddress(*announced)) services_.monitor->PostSetFlag(restartFlagsFor(answer));
}

void ClientSessionJobs::CaJob(const core::RadioAddress& server, const core::Bytes& data) {
    const auto index = indexOf(server);
    if (!index) return;
    asio::post(services_.certificates, [this, server, data, device = static_cast<Velmar::Host::DeviceCertificateIndex>(*index)] {
        auto& certificates = *services_.certificate_engine;
        if (!Velmar::Host::InstallPeerCaCertificate(certificates, server, data)) return;
        if (!Velmar::Host::CheckDeviceCertificateFile(certificates, device)) return;
        if (Velmar::Host::PeerCertificateExists(certificates, server, device)) {
            restartWhenStillSelected(server, device);
            return;
        }
        // Issued by an authority the server no longer has.
        if (const auto path = Velmar::Host::GetDeviceCertificatePath(certificates, device)) {
            std::error_code ignored;
            std::filesystem::remove(*path, ignored);
        }
        SendCertificateState(device);
    });
}

void ClientSessionJobs::CertificateJob(const core::RadioAddress& server, const core::Bytes& data) {
    const auto index = indexOf(server);
    if (!index) return;
    asio::post(services_.certificates, [this, server, data, device = static_cast<Velmar::Host::DeviceCertificateIndex>(*index)] {
        auto& certificates = *services_.certificate_engine;
        if (!Velmar::Host::StoreDeviceCertificate(certificates, device, data)) return;
        if (!Velmar::Host::VerifyPeerCertificateSerial(certificates, server)) return;
        if (Velmar::Host::PeerCertificateExists(certificates, server, device)) restartWhenStillSelected(server, device);
        else Velmar::Host::RemovePeerCaCertificate(certificates, server);
    });
}

void ClientSessionJobs::restartWhenStillSelected(const core::RadioAddress& server, std::size_t index) {
    asio::post(services_.network, [this, server, index] {
        if (indexOf(server) == index) services_.monitor->PostSetFlag(SessionJobsMonitor::kConnectAll);
    });
}

}  // namespace Velmar::Kvm
