#pragma once

#include "core/bytes.hpp"
#include "core/device.hpp"
#include "core/session_frame.hpp"
#include "universe/host/certificates/certificate_engine.hpp"
#include "universe/transport/network/client_network_monitor.hpp"
#include "universe/transport/rfcomm/client.hpp"

#include <asio/any_io_executor.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace Velmar::Kvm {

// The client PC's side of the address and certificate exchange with its server over the RFCOMM
// session: it answers the server's address record with the echo and its own, takes the server's
// echo of its own record, asks for the server's authority and its device certificate, and stores
// what comes. The request marks live on the RFCOMM client's executor; the address and record
// jobs run on the network strand, where the monitor and the known-server records belong, and the
// certificate files on the certificate strand. Every job first checks that the monitor still has
// the server of the frame selected with a record; the server's index there names the device
// certificate. The monitor, its engine and the certificate engine outlive the jobs.
class ClientSessionJobs final : public Velmar::Rfcomm::ClientExchange {
public:
    struct Services {
        asio::any_io_executor client;  // the RFCOMM client's executor
        asio::any_io_executor network;
        asio::any_io_executor certificates;
        Velmar::Http::ClientNetworkMonitor* monitor = nullptr;
        Velmar::Http::ClientMonitorEngine* engine = nullptr;
        Velmar::Host::CertificateEngine* certificate_engine = nullptr;
        // The RFCOMM client's SendRfcommFrame: false while the link is down.
        std::function<bool(core::ByteView)> send;
    };

    explicit ClientSessionJobs(Services services);
    ClientSessionJobs(const ClientSessionJobs&) = delete;
    ClientSessionJobs& operator=(const ClientSessionJobs&) = delete;

    // Any thread. The server's authority (BT_MSG_CERT_CHANGED) and a device certificate of the
    // index (BT_MSG_CERT_STATE) are asked for once per connection until answered; what depends on
    // them stops first.
    void NotifyCertificateChange();
    void SendCertificateState(std::uint8_t index);
    // On the network strand: this PC's record for the server at the index (BT_MSG_ADDRESS_TO_SERVER).
    void SendDeviceRecord(std::size_t index);

    // ClientExchange, on the client's executor.
    void connected() override;
    void serverHello(const core::RadioAddress& server) override;
    void frame(const core::RadioAddress& server, const core::SessionFrame& frame) override;

    // The jobs, on the network strand (the certificate ones hand on to the certificate strand).
    void HelloJob(const core::RadioAddress& server);
    void AddressJob(const core::RadioAddress& server, const core::Bytes& payload);
    void RecordJob(const core::RadioAddress& server, const core::Bytes& payload);
    void CaJob(const core::RadioAddress& server, const core::Bytes& data);
    void CertificateJob(const core::RadioAddress& server, const core::Bytes& data);

private:
    // The server's index when the monitor still has it selected; on the network strand.
    std::optional<std::size_t> indexOf(const core::RadioAddress& server) const;
    void postNetworkJob(void (ClientSessionJobs::*job)(const core::RadioAddress&, const core::Bytes&),
                        const core::RadioAddress& server, core::ByteView payload);
    // The monitor restarts what depends on the certificates, once the server and index still hold.
    void restartWhenStillSelected(const core::RadioAddress& server, std::size_t index);

    Services services_;
    // On the client's executor.
    bool ca_request_sent_ = false;
    bool certificate_request_sent_ = false;
};

}  // namespace Velmar::Kvm
